import { fireEvent, render, screen } from "@testing-library/react";
import { ErrorBoundary } from "./ErrorBoundary";

function Child({ fail, text }: { fail: boolean; text: string }) {
  if (fail) throw new Error("the panel broke");
  return <p>{text}</p>;
}

it("shows the error until Try again, whatever the children become meanwhile", () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  const view = render(
    <ErrorBoundary>
      <Child fail text="first" />
    </ErrorBoundary>,
  );
  expect(screen.getByText("Something went wrong")).toBeInTheDocument();
  expect(screen.getByText("the panel broke")).toBeInTheDocument();

  view.rerender(
    <ErrorBoundary>
      <Child fail={false} text="healed" />
    </ErrorBoundary>,
  );
  expect(screen.getByText("Something went wrong")).toBeInTheDocument();
  expect(screen.queryByText("healed")).toBeNull();

  fireEvent.click(screen.getByRole("button", { name: "Try again" }));
  expect(screen.getByText("healed")).toBeInTheDocument();
});
