// The browser's devices for the loader's USB and serial links (links/web): WebHID and WebSerial.
// Choosing a device needs a click and opening it is asynchronous, so the page does both before
// Connect reaches the window's logic; from then on the links call in here synchronously, and
// every report or byte that arrives is handed to the engine's next turn (onData).
"use strict";

const tovikDevices = (() => {
  const ENOENT = 2;
  const EIO = 5;
  const EINVAL = 22;

  const devices = {
    onData: () => {},
    onRemoved: (path) => {},
  };

  // WebHID: the devices the operator chose on the last Connect, each opened.
  const hid = {
    entries: [], // {path, device, handle, reports, failed, sending: the reports' chain}
    paths: new WeakMap(),
    nextPath: 1,
    nextHandle: 1,

    pathOf(device) {
      if (!this.paths.has(device)) this.paths.set(device, `webhid:${this.nextPath++}`);
      return this.paths.get(device);
    },

    async pick(vendorId, productId) {
      if (!navigator.hid) return;
      let chosen = [];
      try {
        chosen = await navigator.hid.requestDevice({ filters: [{ vendorId, productId }] });
      } catch (error) {
        chosen = []; // no device chosen: the link says it is not found
      }
      for (const entry of this.entries) if (!chosen.includes(entry.device)) await this.release(entry);
      const kept = [];
      for (const device of chosen) {
        let entry = this.entries.find((e) => e.device === device);
        if (!entry) {
          entry = { path: this.pathOf(device), device, handle: 0, reports: [], failed: false, sending: Promise.resolve() };
          device.addEventListener("inputreport", (event) => {
            // Only a link that holds the device reads it; a report before is a stale answer.
            if (entry.handle === 0 || event.reportId !== 0) return;
            const data = event.data;
            entry.reports.push(new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength)));
            devices.onData();
          });
        }
        try {
          if (!device.opened) await device.open();
          entry.failed = false;
        } catch (error) {
          entry.failed = true; // another program or page holds it
        }
        kept.push(entry);
      }
      this.entries = kept;
    },

    async release(entry) {
      entry.handle = 0;
      entry.reports = [];
      try {
        if (entry.device.opened) await entry.device.close();
      } catch (error) {
        // closing a device that went away: nothing left to release
      }
    },

    removed(device) {
      const entry = this.entries.find((e) => e.device === device);
      if (!entry) return;
      this.entries = this.entries.filter((e) => e !== entry);
      entry.handle = 0;
      devices.onRemoved(entry.path);
    },

    byHandle(handle) {
      return handle > 0 ? this.entries.find((e) => e.handle === handle) : undefined;
    },
    count() {
      return this.entries.length;
    },
    path(i) {
      return this.entries[i].path;
    },
    vendorId(i) {
      return this.entries[i].device.vendorId;
    },
    productId(i) {
      return this.entries[i].device.productId;
    },
    productName(i) {
      return this.entries[i].device.productName || "";
    },
    // A handle, or minus an errno-style cause.
    open(path) {
      const entry = this.entries.find((e) => e.path === path);
      if (!entry) return -ENOENT;
      if (entry.failed) return -EIO;
      entry.reports = [];
      entry.handle = this.nextHandle++;
      return entry.handle;
    },
    // One report, its id first; sent in order after the ones before it.
    write(handle, report) {
      const entry = this.byHandle(handle);
      if (!entry) return -1;
      const id = report[0];
      const data = report.slice(1);
      entry.sending = entry.sending
        .then(() => entry.device.sendReport(id, data))
        .catch(() => {}); // a device that went away is seen by its removal and the next read
      return report.length;
    },
    // One waiting report's bytes, 0 when none waits, -1 when the device went away.
    read(handle, out) {
      const entry = this.byHandle(handle);
      if (!entry) return -1;
      const report = entry.reports.shift();
      if (!report) return 0;
      const n = Math.min(out.length, report.length);
      out.set(report.subarray(0, n));
      return n;
    },
    close(handle) {
      const entry = this.byHandle(handle);
      if (entry) this.release(entry);
    },
  };

  // WebSerial: the port the operator chose on the last Connect, open at the window's rate, 8N1.
  const serial = {
    port: null,
    baud: 0,
    failed: false,
    gone: false,
    active: false,
    reader: null,
    writer: null,
    chunks: [],

    async pick(baud) {
      if (!navigator.serial) return;
      let port;
      try {
        port = await navigator.serial.requestPort();
      } catch (error) {
        return; // no port chosen: the link says it cannot open
      }
      await this.release();
      this.port = port;
      this.baud = baud;
      this.gone = false;
      this.chunks = [];
      try {
        await port.open({ baudRate: baud, dataBits: 8, stopBits: 1, parity: "none", flowControl: "none" });
        this.failed = false;
      } catch (error) {
        this.failed = true;
        return;
      }
      this.writer = port.writable.getWriter();
      this.readAll(port);
    },

    async readAll(port) {
      const reader = port.readable.getReader();
      this.reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          if (value && value.length > 0 && this.active) {
            this.chunks.push(value);
            devices.onData();
          }
        }
      } catch (error) {
        // the port went away mid-read
      }
      if (this.reader === reader) {
        this.gone = true;
        devices.onData();
      }
    },

    // The port closes only once both its streams are unlocked.
    async release() {
      const { port, reader, writer } = this;
      this.active = false;
      this.port = null;
      this.reader = null;
      this.writer = null;
      try {
        if (reader) {
          await reader.cancel();
          reader.releaseLock();
        }
        if (writer) writer.releaseLock();
        if (port && !this.failed) await port.close();
      } catch (error) {
        // a port that went away closes itself
      }
    },

    // 0, or ENOENT when none was chosen, EINVAL when open at another rate, EIO when it failed.
    open(baud) {
      if (!this.port) return ENOENT;
      if (this.failed || this.gone) return EIO;
      if (this.baud !== baud) return EINVAL;
      this.active = true;
      this.chunks = [];
      return 0;
    },
    write(bytes) {
      if (!this.writer || this.gone) return false;
      this.writer.write(bytes).catch(() => {
        this.gone = true;
      });
      return true;
    },
    // What has arrived, at most out.length bytes; -1 once the port went away.
    read(out) {
      let n = 0;
      while (n < out.length && this.chunks.length > 0) {
        const chunk = this.chunks[0];
        const take = Math.min(out.length - n, chunk.length);
        out.set(chunk.subarray(0, take), n);
        n += take;
        if (take === chunk.length) this.chunks.shift();
        else this.chunks[0] = chunk.subarray(take);
      }
      return n === 0 && this.gone ? -1 : n;
    },
    close() {
      this.release();
    },
  };

  if (navigator.hid) navigator.hid.addEventListener("disconnect", (event) => hid.removed(event.device));
  if (navigator.serial)
    navigator.serial.addEventListener("disconnect", (event) => {
      if (event.target === serial.port) {
        serial.gone = true;
        devices.onData();
      }
    });

  devices.hid = hid;
  devices.serial = serial;
  return devices;
})();
