import type { Provider } from "../gateway";
import { pickProvider, settleChoice } from "./choice";

const provider = (id: string, connected: boolean, models: string[]): Provider => ({
  id,
  name: id,
  connected,
  models: models.map((model) => ({ id: model, name: model, variants: [] })),
});

const PROVIDERS = [
  provider("anthropic", true, ["sonnet", "haiku"]),
  provider("openai", true, ["gpt-a", "gpt-b"]),
  provider("mistral", false, ["large"]),
];
const DEFAULTS = { anthropic: "haiku", openai: "gpt-missing", mistral: "large" };

describe("settleChoice", () => {
  it.each([
    [
      "keeps a stored choice the catalogue offers",
      { provider: "openai", model: "gpt-b" },
      { provider: "openai", model: "gpt-b" },
    ],
    [
      "keeps an offline provider's offered model",
      { provider: "mistral", model: "large" },
      { provider: "mistral", model: "large" },
    ],
    [
      "replaces a model no longer offered by the first connected provider's default",
      { provider: "openai", model: "gone" },
      { provider: "anthropic", model: "haiku" },
    ],
    [
      "replaces an unknown provider",
      { provider: "local", model: "tiny" },
      { provider: "anthropic", model: "haiku" },
    ],
    ["fills an empty choice", { provider: "", model: "" }, { provider: "anthropic", model: "haiku" }],
  ])("%s", (_name, current, expected) => {
    expect(settleChoice(PROVIDERS, DEFAULTS, current)).toEqual(expected);
  });

  it("takes the first model when the default is not offered, and a provider with models when none is connected", () => {
    const offline = [provider("empty", true, []), provider("b", false, ["m1", "m2"])];
    expect(settleChoice(offline, { b: "other" }, { provider: "", model: "" })).toEqual({
      provider: "b",
      model: "m1",
    });
  });

  it("keeps the choice when no provider has a model", () => {
    const current = { provider: "x", model: "y" };
    expect(settleChoice([provider("empty", true, [])], {}, current)).toBe(current);
  });
});

describe("pickProvider", () => {
  it.each([
    ["takes the default model, offered or not", "openai", { provider: "openai", model: "gpt-missing" }],
    ["takes the default model", "anthropic", { provider: "anthropic", model: "haiku" }],
    ["clears both for the empty entry", "", { provider: "", model: "" }],
  ])("%s", (_name, id, expected) => {
    expect(pickProvider(PROVIDERS, DEFAULTS, id)).toEqual(expected);
  });

  it("takes the first model without a default", () => {
    expect(pickProvider(PROVIDERS, {}, "openai")).toEqual({ provider: "openai", model: "gpt-a" });
  });

  it("leads settling to the first connected provider when the default is not offered", () => {
    const picked = pickProvider(PROVIDERS, DEFAULTS, "openai");
    expect(settleChoice(PROVIDERS, DEFAULTS, picked)).toEqual({ provider: "anthropic", model: "haiku" });
  });
});
