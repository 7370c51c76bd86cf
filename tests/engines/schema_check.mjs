// Validates engine configuration files against the engines' published schemas.
//
//   node schema_check.mjs xray|sing-box|mihomo FILE...
//
// Prints one JSON object mapping each file to its list of schema errors (empty
// when the file passes) and exits 0; exits 2 when a schema cannot be loaded.
// xray and sing-box schemas come from VELMORA_SHARED_DIR/testdata, mihomo's
// from the meta-json-schema package.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import Ajv from 'ajv';
import Ajv2020 from 'ajv/dist/2020.js';
import YAML from 'yaml';

const require = createRequire(import.meta.url);
const [engine, ...files] = process.argv.slice(2);
const shared = process.env.VELMORA_SHARED_DIR;

function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

function describe(errors) {
  return (errors ?? []).map((e) => `${e.instancePath || '/'} ${e.message} ${JSON.stringify(e.params)}`);
}

// xray's schema leaves protocol settings and routing rules open; each is
// checked against its own definition.
function xrayChecker() {
  const schema = readJson(path.join(shared, 'testdata', 'xray-config.schema.json'));
  const ajv = new Ajv({ allErrors: true });
  const root = ajv.compile(schema);
  const part = (name) => ajv.compile({ $ref: `xray#/definitions/${name}` });
  ajv.addSchema(schema, 'xray');
  const inbound = { socks: part('SocksServerConfig'), http: part('HTTPServerConfig') };
  const outbound = {
    vless: part('VLessOutboundConfig'),
    freedom: part('FreedomConfig'),
    blackhole: part('BlackholeConfig'),
  };
  const rule = part('RouterRule');
  return (config) => {
    const errors = [];
    if (!root(config)) errors.push(...describe(root.errors));
    const check = (validate, value, where) => {
      if (!validate) return errors.push(`${where}: no schema for this protocol`);
      if (!validate(value ?? {})) errors.push(...describe(validate.errors).map((e) => `${where}${e}`));
    };
    (config.inbounds ?? []).forEach((b, i) =>
      check(inbound[b.protocol], b.settings, `/inbounds/${i}/settings`));
    (config.outbounds ?? []).forEach((b, i) =>
      check(outbound[b.protocol], b.settings, `/outbounds/${i}/settings`));
    (config.routing?.rules ?? []).forEach((r, i) => check(rule, r, `/routing/rules/${i}`));
    return errors;
  };
}

function singBoxChecker() {
  const schema = readJson(path.join(shared, 'testdata', 'sing-box-1.13.13.schema.json'));
  const ajv = new Ajv2020({ strict: false, allErrors: true });
  ajv.removeKeyword('id');
  const validate = ajv.compile(schema);
  return (config) => (validate(config) ? [] : describe(validate.errors));
}

// Every proxy type is tried in turn, so only errors of the branch whose
// `type` matches the proxy (and errors outside the proxies) count.
function mihomoChecker() {
  const schema = readJson(require.resolve('meta-json-schema/schemas/meta-json-schema.json'));
  const ajv = new Ajv({ strict: false, allErrors: true });
  const validate = ajv.compile(schema);
  return (config) => {
    if (validate(config)) return [];
    const proxyTypes = (config.proxies ?? []).map((p) => p?.type);
    const relevant = validate.errors.filter((e) => {
      const m = /^\/proxies\/(\d+)/.exec(e.instancePath);
      if (!m) return !e.schemaPath.includes('/proxies/');
      const type = proxyTypes[Number(m[1])];
      const branch = e.schemaPath.toLowerCase();
      return branch.includes(`/${type}`) || !/\/(anyof|oneof)\//.test(branch);
    });
    return describe(relevant);
  };
}

const checkers = { xray: xrayChecker, 'sing-box': singBoxChecker, mihomo: mihomoChecker };
let check;
try {
  check = checkers[engine]();
} catch (e) {
  console.error(`cannot load the ${engine} schema: ${e.message}`);
  process.exit(2);
}
const report = {};
for (const file of files) {
  const text = readFileSync(file, 'utf8');
  try {
    const config = engine === 'mihomo' ? YAML.parse(text, { uniqueKeys: true }) : JSON.parse(text);
    report[file] = check(config);
  } catch (e) {
    report[file] = [`cannot parse: ${e.message}`];
  }
}
console.log(JSON.stringify(report));
