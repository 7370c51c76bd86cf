// Validates engine configuration files against the engines' published schemas.
//
//   node schema_check.mjs xray|sing-box|mihomo FILE...
//
// Prints one JSON object mapping each file to {errors, keys, proxy}: its schema
// errors (empty when it passes), the sorted paths of every key in the parsed
// file (array indices as #) and its first proxy entry, so a caller can see
// that profile texts stayed values. Exits 0; exits 2 when a schema cannot be
// loaded.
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

// The schema tries every proxy type in turn, so its errors for a proxy mix all
// types; each proxy is checked against the branch of its own type instead.
function mihomoChecker() {
  const schema = readJson(require.resolve('meta-json-schema/schemas/meta-json-schema.json'));
  const ajv = new Ajv({ strict: false, allErrors: true });
  ajv.addSchema(schema);
  const root = ajv.getSchema(schema.$id);
  const branches = schema.definitions.proxies.items.anyOf;
  const byType = {};
  branches.forEach((branch, i) => {
    const type = branch.allOf?.[0]?.properties?.type?.const;
    if (type) byType[type] = ajv.compile({ $ref: `${schema.$id}#/definitions/proxies/items/anyOf/${i}` });
  });
  return (config) => {
    const errors = [];
    if (!root({ ...config, proxies: [] })) errors.push(...describe(root.errors));
    (config.proxies ?? []).forEach((proxy, i) => {
      const validate = byType[proxy?.type];
      if (!validate) return errors.push(`/proxies/${i} no schema for type ${proxy?.type}`);
      if (!validate(proxy)) errors.push(...describe(validate.errors).map((e) => `/proxies/${i}${e}`));
    });
    return errors;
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
function keyPaths(value, prefix, out) {
  if (Array.isArray(value)) value.forEach((v) => keyPaths(v, `${prefix}/#`, out));
  else if (value !== null && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) {
      out.add(`${prefix}/${k}`);
      keyPaths(v, `${prefix}/${k}`, out);
    }
  }
  return out;
}

const report = {};
for (const file of files) {
  const text = readFileSync(file, 'utf8');
  try {
    const config = engine === 'mihomo' ? YAML.parse(text, { uniqueKeys: true }) : JSON.parse(text);
    report[file] = {
      errors: check(config),
      keys: [...keyPaths(config, '', new Set())].sort(),
      proxy: engine === 'mihomo' ? config.proxies?.[0] ?? null : null,
    };
  } catch (e) {
    report[file] = { errors: [`cannot parse: ${e.message}`], keys: [], proxy: null };
  }
}
console.log(JSON.stringify(report));
