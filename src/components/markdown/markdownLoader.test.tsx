import { render, waitFor } from "@testing-library/react";
import { MarkdownRenderer } from "./MarkdownRenderer";

// This file's module state is its own: the pipeline is not loaded before the renderers mount.
it("gives renderers that mounted before the pipeline was ready their rendering one at a time", async () => {
  const texts = ["**one**", "**two**", "**three**"];
  const { container } = render(
    <>
      {texts.map((text) => (
        <MarkdownRenderer key={text} content={text} />
      ))}
    </>,
  );
  const plain = () => container.querySelectorAll("[data-markdown] > p.whitespace-pre-wrap").length;
  expect(plain()).toBe(3);

  const seen = [plain()];
  const observer = new MutationObserver(() => {
    if (seen.at(-1) !== plain()) seen.push(plain());
  });
  observer.observe(container, { childList: true, subtree: true });
  await waitFor(() => expect(container.querySelectorAll("strong")).toHaveLength(3), { timeout: 20_000 });
  observer.disconnect();
  expect(seen).toEqual([3, 2, 1, 0]);
});
