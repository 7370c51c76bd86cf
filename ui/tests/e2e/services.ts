// What the end-to-end run stands up around velmora-devserver: a loopback HTTPS stand-in of the
// maker's service under its real host names (certificates from a CA made here with openssl),
// the fake engine under the engines' file names, a seeded registry stand-in, and the devserver.
import { execFileSync, spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import type { Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const BUILD_DIR = process.env.VELMORA_BUILD_DIR ?? new URL("../../../build", import.meta.url).pathname;
export const MAKER_HOSTS = ["sub.velmora.example", "api.velmora.example"];

export interface Route {
  status?: number;
  body: string;
}

export interface MakerService {
  port: number;
  caFile: string;
  routes: Map<string, Route>;
  requests: string[];
  close(): Promise<void>;
}

function openssl(dir: string, args: string[]): void {
  execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
}

// A CA and one server certificate for every maker host, both short-lived.
function makeCertificates(dir: string): { ca: string; key: string; cert: string } {
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(dir, ["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
    "-subj", "/CN=Velmora E2E CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  openssl(dir, ["req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", `/CN=${MAKER_HOSTS[0]}`]);
  writeFileSync(join(dir, "server.ext"),
    `subjectAltName=${MAKER_HOSTS.map((h) => `DNS:${h}`).join(",")}\n` +
    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n");
  openssl(dir, ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
    "-out", "server.pem", "-days", "2", "-extfile", "server.ext"]);
  return { ca: join(dir, "ca.pem"), key: join(dir, "server.key"), cert: join(dir, "server.pem") };
}

export async function startMakerService(dir: string): Promise<MakerService> {
  const files = makeCertificates(dir);
  const routes = new Map<string, Route>();
  const requests: string[] = [];
  const server: Server = createServer({ key: readFileSync(files.key), cert: readFileSync(files.cert) }, (req, res) => {
    const target = `${req.headers.host ?? ""}${req.url ?? ""}`;
    requests.push(target);
    const route = routes.get(req.url ?? "");
    res.writeHead(route ? (route.status ?? 200) : 404, { "content-type": "application/json" }).end(route?.body ?? "");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: (server.address() as AddressInfo).port,
    caFile: files.ca,
    routes,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

export interface DevServer {
  url: string;
  dataDir: string;
  process: ChildProcess;
  post(path: string, body: unknown): Promise<unknown>;
  get(path: string): Promise<unknown>;
  stop(): Promise<void>;
}

export interface DevServerSetup {
  dir: string;
  maker: MakerService;
  services: object;
  registry: object;
}

// velmora-devserver with its own data folders; its working folder holds the fake engine
// under the engines' file names, where the engine search finds it.
export async function startDevServer(setup: DevServerSetup): Promise<DevServer> {
  const { dir, maker } = setup;
  const engines = join(dir, "engines");
  mkdirSync(engines, { recursive: true });
  for (const name of ["mihomo.exe", "xray.exe", "sing-box.exe"]) {
    copyFileSync(join(BUILD_DIR, "tests/fake_engine/fake_engine.exe"), join(engines, name));
    execFileSync("chmod", ["+x", join(engines, name)]);
  }
  writeFileSync(join(dir, "services.json"), JSON.stringify(setup.services));
  writeFileSync(join(dir, "registry.json"), JSON.stringify(setup.registry));
  const local = join(dir, "local");
  const child = spawn(join(BUILD_DIR, "velmora-devserver"), ["--port", "0", "--services", join(dir, "services.json")], {
    cwd: engines,
    stdio: ["ignore", "pipe", "inherit"],
    env: {
      ...process.env,
      LOCALAPPDATA: local,
      APPDATA: join(dir, "roaming"),
      TMPDIR: dir,
      VELMORA_HOST_REGISTRY: join(dir, "registry.json"),
      VELMORA_TEST_CONNECT_TO: MAKER_HOSTS.map((h) => `${h}:443:127.0.0.1:${maker.port}`).join(","),
      VELMORA_TEST_CA_FILE: maker.caFile,
    },
  });
  const url = await new Promise<string>((resolve, reject) => {
    let out = "";
    child.stdout!.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+\/)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`velmora-devserver exited with ${code}`)));
  });
  const call = async (path: string, init?: RequestInit) => {
    const response = await fetch(new URL(path, url), init);
    if (!response.ok) throw new Error(`${path}: HTTP ${response.status} ${await response.text()}`);
    return response.json();
  };
  return {
    url,
    dataDir: join(local, "VelmoraVPN"),
    process: child,
    post: (path, body) => call(path, { method: "POST", body: JSON.stringify(body) }),
    get: (path) => call(path),
    stop: async () => {
      if (child.exitCode !== null) return;
      const gone = new Promise((resolve) => child.on("exit", resolve));
      child.kill("SIGTERM");
      await gone;
    },
  };
}

export function scratchDir(): { path: string; remove(): void } {
  const path = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  return { path, remove: () => rmSync(path, { recursive: true, force: true }) };
}
