// The web page in headless Chromium: the page and its WebAssembly as built, served on loopback,
// with WebHID and WebSerial played by stand-ins (stand-in.js) that carry each USB report as one
// UDP datagram to tovik-bootsim --udp and each serial byte to tovik-bootsim --pty. The
// simulator's flash is judged by srec_cat's reading of the file.
//   TOVIK_SITE=build-web/site TOVIK_BOOTSIM=build-ci/sim/tovik-bootsim node --test tests/web
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import dgram from "node:dgram";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import tty from "node:tty";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const site = path.resolve(process.env.TOVIK_SITE || path.join(root, "build-web/site"));
const bootsim = path.resolve(process.env.TOVIK_BOOTSIM || path.join(root, "build-ci/sim/tovik-bootsim"));
const chromium = process.env.TOVIK_CHROMIUM || "/usr/bin/chromium";
const sample = path.join(root, "examples/sample-firmware.hex");
const standInScript = fs.readFileSync(path.join(here, "stand-in.js"), "utf8");
const FLASH_BASE = 0x1d000000; // the sample's addresses; the device's window starts there
const FLASH_BYTES = 0x500000;
const REPORT_BYTES = 64;
// However slow the machine, a step of these runs is over long before this.
const PATIENCE_MS = 60000;

const workdir = fs.mkdtempSync(path.join(os.tmpdir(), "tovik-page-"));
let server;
let siteUrl;
let browser;

const MIME = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };
function serve(folder) {
  return new Promise((resolve) => {
    const s = http.createServer((request, response) => {
      const name = decodeURIComponent(new URL(request.url, "http://127.0.0.1").pathname);
      const file = path.join(folder, name === "/" ? "index.html" : name);
      if (!file.startsWith(folder) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { "Content-Type": MIME[path.extname(file)] || "application/octet-stream" });
      fs.createReadStream(file).pipe(response);
    });
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
}

// The simulator with `args`; resolves once it printed its first line.
function startSim(args) {
  const dump = path.join(workdir, `flash-${process.hrtime.bigint()}.bin`);
  const proc = spawn(bootsim, [...args, "--dump", dump], { stdio: ["ignore", "pipe", "pipe"] });
  const sim = { proc, dump, log: "" };
  proc.stderr.on("data", (chunk) => (sim.log += chunk));
  return new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) {
        sim.first = out.split("\n")[0];
        resolve(sim);
      }
    });
    proc.on("exit", (code) => reject(new Error(`tovik-bootsim ended (${code}): ${sim.log}`)));
  });
}

async function stopSim(sim) {
  if (sim.proc.exitCode !== null) return;
  const ended = new Promise((resolve) => sim.proc.on("exit", resolve));
  sim.proc.kill("SIGTERM");
  await ended;
}

// What the device should hold: srec_cat's reading of the file over the flash window.
function expectedFlash(file) {
  const image = execFileSync("srec_cat", [file, "-intel", "-offset", `-${FLASH_BASE}`, "-o", "-", "-binary"]);
  const flash = Buffer.alloc(FLASH_BYTES, 0xff);
  image.copy(flash);
  return flash;
}

// A page whose USB device is `usbSim` (over UDP) and whose serial port is `serialSim`'s
// pseudo-terminal; `query` is the page's search part.
async function openPage({ usbSim, serialSim, query = "", setup } = {}) {
  const page = await browser.newPage();
  const shown = { messages: [], asked: [], errors: [] };
  page.on("dialog", async (dialog) => {
    (dialog.type() === "confirm" ? shown.asked : shown.messages).push(dialog.message());
    await dialog.accept();
  });
  page.on("pageerror", (error) => shown.errors.push(String(error)));
  const closers = [];
  let udp = null;
  if (usbSim) {
    const [, address] = usbSim.first.split(" ");
    const [host, port] = address.split(":");
    udp = dgram.createSocket("udp4");
    await new Promise((resolve) => udp.bind(0, "127.0.0.1", resolve));
    udp.on("message", (answer) => {
      for (let at = 0; at < answer.length; at += REPORT_BYTES) {
        const report = Buffer.alloc(REPORT_BYTES, 0xff);
        answer.copy(report, 0, at, Math.min(answer.length, at + REPORT_BYTES));
        page.evaluate((bytes) => window.__standIn.deliverReport(bytes), [...report]).catch(() => {});
      }
    });
    udp.sendTo = (bytes) => udp.send(Buffer.from(bytes), Number(port), host);
    closers.push(() => udp.close());
  }
  let ptyFd = null;
  if (serialSim) {
    const slave = serialSim.first.trim();
    ptyFd = fs.openSync(slave, "r+");
    const stream = new tty.ReadStream(ptyFd);
    stream.setRawMode(true);
    stream.on("data", (bytes) => {
      page.evaluate((b) => window.__standIn.deliverBytes(b), [...bytes]).catch(() => {});
    });
    closers.push(() => stream.destroy());
  }
  await page.exposeFunction("tovikStandInSend", (kind, bytes) => {
    if (kind === "usb" && udp) udp.sendTo(bytes);
    if (kind === "serial" && ptyFd !== null) fs.writeSync(ptyFd, Buffer.from(bytes));
  });
  await page.evaluateOnNewDocument(standInScript);
  if (setup) await page.evaluateOnNewDocument(setup);
  await page.goto(`${siteUrl}/index.html${query}`);
  await page.waitForSelector("body[data-ready=true]", { timeout: PATIENCE_MS });
  page.shown = shown;
  page.closeAll = async () => {
    await page.close();
    for (const close of closers) close();
  };
  return page;
}

const logOf = (page) => page.$eval("#IDC_CONSOLE", (log) => log.value);

function waitForLog(page, text) {
  return page.waitForFunction((t) => document.getElementById("IDC_CONSOLE").value.includes(t), {
    timeout: PATIENCE_MS,
    polling: 50,
  }, text);
}

async function loadFile(page, file) {
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.click("#IDC_LOAD_HEX")]);
  await chooser.accept([file]);
  await page.waitForFunction(() => /Hex file (loaded|load failed)|loaded|failed/i.test(document.getElementById("IDC_CONSOLE").value), {
    timeout: PATIENCE_MS,
  });
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, "index.html")), `no page at ${site}: run scripts/web first`);
  server = await serve(site);
  siteUrl = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Nothing but loopback: every other host name resolves to nothing, and what would still go
    // out goes to a proxy on 127.0.0.1 that is not there.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      "--proxy-server=127.0.0.1:9",
    ],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(workdir, { recursive: true, force: true });
});

describe("a whole flash, verified", () => {
  for (const link of ["usb", "serial"]) {
    test(`over ${link === "usb" ? "WebHID" : "WebSerial"}: the device holds the file`, async () => {
      const sim = await startSim(link === "usb" ? ["--udp", "127.0.0.1:0"] : ["--pty"]);
      const page = await openPage(link === "usb" ? { usbSim: sim } : { serialSim: sim, query: "?all-links" });
      try {
        if (link === "serial") await page.click("#IDC_SERIAL_ENABLE");
        await loadFile(page, sample);
        await page.click("#IDC_CONNECT");
        await waitForLog(page, "Command issued to run application");
        const log = await logOf(page);
        assert.match(log, /Verification successfull/);
        // The README's picture of the page: TOVIK_PAGE_SCREENSHOT=docs/web-page.png scripts/web test
        if (link === "usb" && process.env.TOVIK_PAGE_SCREENSHOT) {
          await page.setViewport({ width: 860, height: 560 });
          await page.screenshot({ path: path.resolve(root, process.env.TOVIK_PAGE_SCREENSHOT) });
        }
        assert.deepEqual(page.shown.errors, []);
        if (link === "serial") {
          const opened = await page.evaluate(() => window.__standIn.serialPort.openedWith);
          assert.deepEqual(opened, { baudRate: 115200, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
        } else {
          const filter = await page.evaluate(() => window.__standIn.requestedFilter);
          assert.deepEqual(filter, { vendorId: 0x04d8, productId: 0xf7a8 });
        }
        // Disconnect gives the device back, so that the next Connect opens it again (and, with
        // the file still loaded, flashes it again).
        await page.click("#IDC_CONNECT");
        await waitForLog(page, "Device disconnected");
        await page.click("#IDC_CONNECT");
        await page.waitForFunction(() => window.__standIn.opens === 2, { timeout: PATIENCE_MS });
        // Connect starts a new log.
        await page.waitForFunction(
          () => {
            const log = document.getElementById("IDC_CONSOLE").value;
            return !log.includes("Device disconnected") && log.includes("Command issued to run application");
          },
          { timeout: PATIENCE_MS },
        );
        assert.deepEqual(page.shown.messages, []);
      } finally {
        await page.closeAll();
        await stopSim(sim);
      }
      assert.ok(fs.readFileSync(sim.dump).equals(expectedFlash(sample)), "the simulator's flash is not the file");
    });
  }
});

describe("what goes wrong", () => {
  test("a file that cannot be flashed is refused, and nothing but the version goes out", async () => {
    const bad = path.join(workdir, "bad.hex");
    const lines = fs.readFileSync(sample, "utf8").split("\n");
    lines[3] = lines[3].slice(0, -2) + (lines[3].endsWith("00") ? "01" : "00"); // a wrong checksum
    fs.writeFileSync(bad, lines.join("\n"));
    const sim = await startSim(["--udp", "127.0.0.1:0"]);
    const page = await openPage({ usbSim: sim });
    try {
      await loadFile(page, bad);
      assert.equal(page.shown.messages.length, 1);
      assert.match(page.shown.messages[0], /bad\.hex cannot be flashed/);
      await page.click("#IDC_CONNECT");
      await waitForLog(page, "Device connected");
      await page.waitForFunction(() => !document.getElementById("IDC_BOOT_VER").disabled, { timeout: PATIENCE_MS });
      assert.equal(await page.$eval("#IDC_ERASE_PROG_VERIFY", (b) => b.disabled), true);
    } finally {
      await page.closeAll();
      await stopSim(sim);
    }
    assert.doesNotMatch(sim.log, /erase|program|verify/i);
  });

  test("no answer: the window's lines", async () => {
    const sim = await startSim(["--udp", "127.0.0.1:0", "--mute", "1"]);
    const page = await openPage({ usbSim: sim });
    try {
      await page.click("#IDC_CONNECT");
      await waitForLog(page, "No Response from the device. Operation failed");
    } finally {
      await page.closeAll();
      await stopSim(sim);
    }
  });

  test("a failed verify names the differing page", async () => {
    const sim = await startSim(["--udp", "127.0.0.1:0", "--stuck-byte", "0x9D000500"]);
    const page = await openPage({ usbSim: sim });
    try {
      await loadFile(page, sample);
      await page.click("#IDC_CONNECT");
      await waitForLog(page, "Verification failed");
      await waitForLog(page, "Differs in");
      assert.match(await logOf(page), /Differs in 0x9D000400/i);
    } finally {
      await page.closeAll();
      await stopSim(sim);
    }
  });

  test("the device going away mid-program is a removal", async () => {
    const sim = await startSim(["--udp", "127.0.0.1:0"]);
    const page = await openPage({ usbSim: sim, setup: "window.__standIn.removeAfterReports = 40;" });
    try {
      await loadFile(page, sample);
      await page.click("#IDC_CONNECT");
      await waitForLog(page, "Device disconnected");
      assert.equal(await page.$eval("#IDC_CONNECT", (b) => b.textContent), "Connect");
      assert.deepEqual(page.shown.errors, []);
    } finally {
      await page.closeAll();
      await stopSim(sim);
    }
    assert.doesNotMatch(sim.log, /verify/i);
  });
});

describe("the page", () => {
  test("each control is named by the template's identifier, and Ethernet is not offered", async () => {
    const page = await openPage({ query: "?all-links" });
    try {
      for (const id of ["IDC_LOAD_HEX", "IDC_CONNECT", "IDC_CONSOLE", "IDC_PROGRESS", "IDC_VID", "IDC_PID", "IDC_BAUD_RATE"])
        assert.ok(await page.$(`#${id}`), id);
      assert.equal(await page.$eval("#IDC_LOAD_HEX", (b) => b.textContent), "Load Hex File");
      assert.equal(await page.$eval("#IDC_ETH_GROUP", (e) => e.hidden), true);
      assert.equal(await page.$eval("#IDC_SERIAL_GROUP", (e) => e.hidden), false);
      assert.equal(await page.$eval("#no-udp", (e) => e.hidden), false);
    } finally {
      await page.closeAll();
    }
  });

  test("a file dropped on the page loads, and Exit asks first and ends the page", async () => {
    const page = await openPage();
    try {
      const bytes = [...fs.readFileSync(sample)];
      await page.evaluate((content) => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array(content)], "dropped.hex"));
        document.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, bytes);
      await page.waitForFunction(() => document.title.endsWith(" - dropped.hex"), { timeout: PATIENCE_MS });
      await page.click("#IDCANCEL");
      await page.waitForSelector("#ended:not([hidden])", { timeout: PATIENCE_MS });
      assert.deepEqual(page.shown.asked, ["Confirm Exit?"]);
      assert.equal(await page.$eval("#IDC_CONNECT", (b) => b.disabled), true);
    } finally {
      await page.closeAll();
    }
  });

  test("a browser without WebHID and WebSerial gets a sentence, not a broken page", async () => {
    const page = await browser.newPage();
    try {
      await page.evaluateOnNewDocument(() => {
        Object.defineProperty(Navigator.prototype, "hid", { get: () => undefined, configurable: true });
        Object.defineProperty(Navigator.prototype, "serial", { get: () => undefined, configurable: true });
      });
      await page.goto(`${siteUrl}/index.html`);
      await page.waitForSelector("#unsupported:not([hidden])", { timeout: PATIENCE_MS });
      assert.equal(await page.$eval("#IDD_MAIN", (e) => e.hidden), true);
    } finally {
      await page.close();
    }
  });
});
