// Injected before the page's own scripts: navigator.hid and navigator.serial played by stand-ins
// that hand what the page sends to the test (tovikStandInSend, exposed by it) and take what the
// test delivers as the device's input reports or serial bytes. This is the only thing in the
// page's tests that is not real; the test carries the bytes to and from tovik-bootsim.
(() => {
  // opens: how often the page opened the device or the port.
  const standIn = { sentReports: 0, sentBytes: 0, gone: false, removeAfterReports: 0, opens: 0 };
  window.__standIn = standIn;

  class FakeHidDevice extends EventTarget {
    constructor() {
      super();
      this.vendorId = 0x04d8;
      this.productId = 0xf7a8;
      this.productName = "Tovik bootloader (stand-in)";
      this.opened = false;
      this.collections = [];
    }
    // As a real device: open only once until closed.
    async open() {
      if (standIn.gone) throw new DOMException("gone", "NotFoundError");
      if (this.opened) throw new DOMException("The device is already open.", "InvalidStateError");
      this.opened = true;
      standIn.opens++;
    }
    async close() {
      this.opened = false;
    }
    async sendReport(reportId, data) {
      if (standIn.gone || !this.opened) throw new DOMException("not open", "InvalidStateError");
      const bytes = Array.from(new Uint8Array(data.buffer ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data));
      if (reportId !== 0 || bytes.length !== 64) throw new TypeError(`report ${reportId} of ${bytes.length} bytes`);
      standIn.sentReports++;
      window.tovikStandInSend("usb", bytes);
      if (standIn.removeAfterReports > 0 && standIn.sentReports >= standIn.removeAfterReports) standIn.unplug();
    }
  }
  const device = new FakeHidDevice();

  class FakeHid extends EventTarget {
    async requestDevice(options) {
      const filter = (options && options.filters && options.filters[0]) || {};
      standIn.requestedFilter = filter;
      if (standIn.gone) return [];
      return filter.vendorId === device.vendorId && filter.productId === device.productId ? [device] : [];
    }
    async getDevices() {
      return standIn.gone ? [] : [device];
    }
  }
  const hid = new FakeHid();

  standIn.deliverReport = (bytes) => {
    if (standIn.gone || !device.opened) return;
    const event = new Event("inputreport");
    event.device = device;
    event.reportId = 0;
    event.data = new DataView(new Uint8Array(bytes).buffer);
    device.dispatchEvent(event);
  };
  standIn.unplug = () => {
    if (standIn.gone) return;
    standIn.gone = true;
    device.opened = false;
    const event = new Event("disconnect");
    event.device = device;
    hid.dispatchEvent(event);
  };

  // One serial port; its bytes go to the test as they are written.
  let readController = null;
  // As a real port: open only once, and closed only with both streams unlocked.
  const port = {
    openedWith: null,
    readable: null,
    writable: null,
    async open(options) {
      if (port.readable) throw new DOMException("The port is already open.", "InvalidStateError");
      port.openedWith = options;
      standIn.opens++;
      port.readable = new ReadableStream({ start: (controller) => (readController = controller) });
      port.writable = new WritableStream({
        write(chunk) {
          standIn.sentBytes += chunk.length;
          window.tovikStandInSend("serial", Array.from(chunk));
        },
      });
    },
    async close() {
      if (port.readable.locked || port.writable.locked) throw new TypeError("Cannot close a locked stream");
      port.readable = null;
      port.writable = null;
    },
    getInfo() {
      return {};
    },
  };
  class FakeSerial extends EventTarget {
    async requestPort() {
      return port;
    }
    async getPorts() {
      return [port];
    }
  }
  standIn.deliverBytes = (bytes) => {
    if (readController) readController.enqueue(new Uint8Array(bytes));
  };
  standIn.serialPort = port;

  Object.defineProperty(Navigator.prototype, "hid", { get: () => hid, configurable: true });
  const serial = new FakeSerial();
  Object.defineProperty(Navigator.prototype, "serial", { get: () => serial, configurable: true });
})();
