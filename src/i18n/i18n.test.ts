import { act, renderHook } from "@testing-library/react";
import { locale as osLocale } from "../lib/native/os";
import { load } from "../lib/native/store";
import { ar } from "./ar";
import { br } from "./br";
import { bs } from "./bs";
import { da } from "./da";
import { de } from "./de";
import { en } from "./en";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { no } from "./no";
import { pl } from "./pl";
import { ru } from "./ru";
import { swb } from "./swb";
import { zh } from "./zh";
import { zht } from "./zht";

vi.mock("../lib/native/os", () => ({ locale: vi.fn() }));
vi.mock("../lib/native/store", () => ({ load: vi.fn() }));

const loadMock = vi.mocked(load);
const osMock = vi.mocked(osLocale);

function fakeStore(stored?: unknown) {
  return { get: vi.fn(async () => stored), set: vi.fn(async () => {}), save: vi.fn(async () => {}) };
}

async function fresh() {
  vi.resetModules();
  return import("./index");
}

beforeEach(() => {
  loadMock.mockReset();
  osMock.mockReset().mockRejectedValue("Command plugin:os|locale not allowed by ACL");
});

describe("choosing the language", () => {
  it.each([
    ["an object", { locale: "de" }, "de"],
    ["an object as JSON text", '{"locale":"de"}', "de"],
    ["a bare code", "fr", "fr"],
    ["a code as JSON text", '"ja"', "ja"],
    ["an unknown code", "xx", "en"],
    ["a prototype name", "toString", "en"],
    ["nothing", undefined, "en"],
  ])("reads %s", async (_, stored, expected) => {
    loadMock.mockResolvedValue(fakeStore(stored) as never);
    const i18n = await fresh();
    expect(await i18n.initI18n()).toBe(expected);
    expect(i18n.getLocale()).toBe(expected);
  });

  it("asks the system only when nothing is stored, and chooses once", async () => {
    loadMock.mockRejectedValue(new Error("The native bridge is not available in this page"));
    osMock.mockResolvedValue("zh-Hant-TW");
    const i18n = await fresh();
    expect(await i18n.initI18n()).toBe("zht");
    await i18n.initI18n();
    expect(loadMock).toHaveBeenCalledTimes(1);
    expect(osMock).toHaveBeenCalledTimes(1);
  });

  it("stays English when the system locale is refused", async () => {
    loadMock.mockResolvedValue(fakeStore(undefined) as never);
    const i18n = await fresh();
    expect(await i18n.initI18n()).toBe("en");
    expect(i18n.t("desktop.loading.status.initial")).toBe("Just a moment...");
  });

  it.each([
    ["en-GB", "en"],
    ["zh-CN", "zh"],
    ["zh-HK", "zht"],
    ["nb-NO", "no"],
    ["nn", "no"],
    ["pt-PT", "br"],
    ["bs-Latn", "bs"],
    ["AR-eg", "ar"],
    ["swb", "swb"],
    ["tr-TR", "en"],
  ])("detects %s as %s", async (tag, code) => {
    const { detectLocale } = await fresh();
    expect(detectLocale(tag)).toBe(code);
  });
});

describe("t", () => {
  it("fills the placeholders that have a parameter and keeps the others", async () => {
    const { t } = await fresh();
    expect(t("desktop.settings.fontSize.description", { size: 14 })).toBe("Interface font size: 14px");
    expect(t("desktop.settings.fontSize.description")).toBe("Interface font size: {{size}}px");
    expect(t("desktop.cli.failed.message", { path: "/x" })).toBe("Failed to install CLI: {{error}}");
  });

  it("shows Swabian in the menu and settings, English in the loading view", async () => {
    loadMock.mockResolvedValue(fakeStore({ locale: "swb" }) as never);
    const { initI18n, t } = await fresh();
    await initI18n();
    expect(t("desktop.settings.density.compact")).toBe("Kompakt");
    expect(t("desktop.menu.file")).toBe(swb["desktop.menu.file"]);
    expect(t("desktop.settings.general.title")).toBe(swb["desktop.settings.general.title"]);
    expect(t("desktop.loading.status.initial")).toBe("Just a moment...");
  });
});

describe("setLocale", () => {
  it("switches at once, tells the listeners and stores the choice", async () => {
    const store = fakeStore();
    loadMock.mockResolvedValue(store as never);
    const { setLocale, subscribe, t } = await fresh();
    const heard = vi.fn();
    const unsubscribe = subscribe(heard);
    await setLocale("de");
    unsubscribe();
    expect(heard).toHaveBeenCalledTimes(1);
    expect(t("desktop.loading.status.initial")).toBe("Einen Moment bitte...");
    expect(loadMock).toHaveBeenCalledWith("velmora.global.dat");
    expect(store.set).toHaveBeenCalledWith("language", { locale: "de" });
    expect(store.save).toHaveBeenCalled();
  });

  it("fails after switching when the file cannot be written", async () => {
    const store = fakeStore();
    store.save.mockRejectedValue("disk full");
    loadMock.mockResolvedValue(store as never);
    const { getLocale, setLocale } = await fresh();
    await expect(setLocale("ko")).rejects.toBe("disk full");
    expect(getLocale()).toBe("ko");
  });

  it("redraws users of useTranslation", async () => {
    loadMock.mockResolvedValue(fakeStore() as never);
    const { setLocale, useTranslation } = await fresh();
    const { result } = renderHook(() => useTranslation());
    expect(result.current.t("desktop.menu.help")).toBe("Help");
    await act(() => setLocale("es"));
    expect(result.current.locale).toBe("es");
    expect(result.current.t("desktop.menu.help")).toBe("Ayuda");
  });
});

describe("the dictionaries", () => {
  const translations = { de, zh, zht, ko, es, fr, da, ja, pl, ru, bs, ar, no, br, swb };
  const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

  it("define 77 English keys; German has all, Swabian 46, the others 53", () => {
    expect(Object.keys(en)).toHaveLength(77);
    const sizes = Object.fromEntries(
      Object.entries(translations).map(([code, d]) => [code, Object.keys(d).length]),
    );
    expect(sizes).toEqual({
      de: 77,
      swb: 46,
      zh: 53,
      zht: 53,
      ko: 53,
      es: 53,
      fr: 53,
      da: 53,
      ja: 53,
      pl: 53,
      ru: 53,
      bs: 53,
      ar: 53,
      no: 53,
      br: 53,
    });
  });

  it.each(Object.entries(translations))("%s keeps the app name and every placeholder", (_, dictionary) => {
    expect(dictionary["desktop.menu.app" as keyof typeof dictionary]).toBe("Velmora");
    for (const [key, text] of Object.entries(dictionary)) {
      expect([key, placeholders(text)]).toEqual([key, placeholders(en[key as keyof typeof en])]);
      expect(text.trim()).not.toBe("");
    }
  });
});
