import { describe, expect, it } from "vitest";
import { countryAccentClass, flagKind, guessCountryCode, mergePings, pingClass, serverListName, stripCountryPrefix } from "./servers";

const server = (name: string, flag = "", id = "x") => ({ id, name, flag });

describe("guessCountryCode", () => {
  it.each([
    [server("Moscow 1"), "RU"],
    [server("СПБ", "", "spb-2"), "RU"],
    [server("Питер"), "RU"],
    [server("Brussels", "SV"), "RU"], // "ru" inside the name wins
    [server("Helsinki", "FI"), "FI"],
    [server("Финляндия"), "FI"],
    [server("Amsterdam", "NL"), "NL"],
    [server("Holland"), "NL"],
    [server("Frankfurt", "DE"), "DE"],
    [server("Germany"), "DE"],
    [server("Sweden"), "DE"], // "de" inside a word
    [server("Stockholm", " se "), "SE"],
    [server("Oslo"), ""],
  ])("%j -> %s", (s, code) => {
    expect(guessCountryCode(s)).toBe(code);
  });
});

describe("display names", () => {
  it.each([
    ["NL Amsterdam", "Amsterdam", "Amsterdam"],
    ["nl  Amsterdam ", "Amsterdam", "Amsterdam"],
    ["US NL Amsterdam", "US NL Amsterdam", "Amsterdam"],
    ["DE DE Berlin", "DE Berlin", "Berlin"],
    ["Amsterdam", "Amsterdam", "Amsterdam"],
    ["NLAmsterdam", "NLAmsterdam", "NLAmsterdam"],
  ])("%s: home %s, servers %s", (name, home, list) => {
    expect(stripCountryPrefix(name)).toBe(home);
    expect(serverListName(name)).toBe(list);
  });
});

describe("pingClass", () => {
  it.each([
    ["40 ms", "ping-good"],
    ["74 ms", "ping-good"],
    ["75 ms", "ping-normal"],
    ["84 ms", "ping-normal"],
    ["99 ms", "ping-normal"],
    ["100 ms", "ping-warn"],
    ["119 ms", "ping-warn"],
    ["120 ms", "ping-bad"],
    ["timeout", "ping-unknown"],
    ["dns err", "ping-unknown"],
    ["—", "ping-unknown"],
  ])("%s -> %s", (ping, cls) => {
    expect(pingClass(ping)).toBe(cls);
  });
});

describe("flags and accents", () => {
  it.each([
    ["RU", "ru"],
    [" ru ", "ru"],
    ["RU MOSCOW", "ru"],
    ["SPB", "ru"],
    ["NL", "nl"],
    ["NETHERLANDS", "nl"],
    ["fi", "fi"],
    ["FINLAND", "fi"],
    ["DE", "de"],
    ["GERMANY", "de"],
    ["SE", "neutral"],
    ["", "neutral"],
    ["RUS", "neutral"],
  ])("flag %j -> %s", (code, kind) => {
    expect(flagKind(code)).toBe(kind);
  });

  it.each([
    ["nl", "accent-nl"],
    ["FI", "accent-fi"],
    ["DE", "accent-de"],
    ["RU", "accent-ru"],
    ["SE", "accent-default"],
    [null, "accent-default"],
  ])("accent %j -> %s", (code, cls) => {
    expect(countryAccentClass(code)).toBe(cls);
  });
});

it("merges latency results by id and keeps the rest", () => {
  const servers = [
    { id: "a", name: "A", flag: "", ping: "10 ms" },
    { id: "b", name: "B", flag: "", ping: "20 ms" },
  ];
  expect(mergePings(servers, [{ id: "b", ping: "timeout" }, { id: "zz", ping: "1 ms" }]).map((s) => s.ping)).toEqual([
    "10 ms",
    "timeout",
  ]);
});
