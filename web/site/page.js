// The page's side of the web view (web/WebView.cpp): the window's controls as elements named by
// the template's identifiers, and the browser's events handed to the window's logic. It decides
// nothing of the window; what it does itself is what only a browser can: its choosers, files,
// timers and the question before the page goes.
"use strict";

(async () => {
  const IDC_LOAD_HEX = 1000;
  const IDC_CONNECT = 1012;
  const KINDS = ["button", "edit", "combo", "check", "group", "label", "progress", "log", "ip"];
  // Dialog units to CSS pixels for the template's 8-point font.
  const X_PIXELS = 2;
  const Y_PIXELS = 2;
  const COMBO_FIELD_HEIGHT = 14;
  const NEEDS_USB_DEVICE = 1;
  const NEEDS_SERIAL_PORT = 2;

  const dialog = document.getElementById("IDD_MAIN");
  const fileInput = document.getElementById("hex-file");
  const allLinks = new URLSearchParams(location.search).has("all-links");
  const timers = new Map();
  let loader = null;
  let turnTimer = null;
  let ended = false;

  if (!navigator.hid && !navigator.serial) {
    document.getElementById("unsupported").hidden = false;
    dialog.hidden = true;
    return;
  }
  if (!navigator.hid) document.getElementById("no-webhid").hidden = false;
  if (!navigator.serial && allLinks) document.getElementById("no-webserial").hidden = false;
  document.getElementById("no-udp").hidden = !allLinks;
  document.getElementById("all-links").hidden = allLinks;

  const element = (name) => document.getElementById(name);
  // What is shown, placed and hidden: a check box's label around it.
  const outer = (name) => {
    const e = element(name);
    return e && e.type === "checkbox" ? e.parentElement : e;
  };

  async function writeFile(file) {
    const name = file.name.replace(/[\/\\]/g, "_") || "firmware.hex";
    const path = `/files/${name}`;
    loader.FS.writeFile(path, new Uint8Array(await file.arrayBuffer()));
    return path;
  }

  // One chooser at a time: a second click while it is open would otherwise pick again and
  // connect twice.
  let choosing = false;
  async function connect() {
    if (choosing) return;
    choosing = true;
    try {
      const needs = loader._tovik_connect_needs();
      if (needs === NEEDS_USB_DEVICE) {
        const vendorId = loader._tovik_usb_vendor();
        const productId = loader._tovik_usb_product();
        if (vendorId !== 0 && productId !== 0) await tovikDevices.hid.pick(vendorId, productId);
      } else if (needs === NEEDS_SERIAL_PORT) {
        await tovikDevices.serial.pick(loader._tovik_serial_baud());
      }
    } finally {
      choosing = false;
    }
    if (!ended) loader._tovik_command(IDC_CONNECT);
  }

  function clicked(id) {
    if (ended) return;
    if (id === IDC_LOAD_HEX) {
      fileInput.value = "";
      fileInput.click();
    } else if (id === IDC_CONNECT) {
      connect();
    } else {
      loader._tovik_command(id);
    }
  }

  const page = {
    addControl(kind, name, caption, id, x, y, width, height) {
      const type = KINDS[kind];
      let e;
      let shown;
      if (type === "button") {
        e = document.createElement("button");
        e.type = "button";
        e.textContent = caption;
      } else if (type === "edit" || type === "ip") {
        e = document.createElement("input");
        e.type = "text";
        e.spellcheck = false;
      } else if (type === "combo") {
        e = document.createElement("select");
        height = COMBO_FIELD_HEIGHT;
      } else if (type === "check") {
        shown = document.createElement("label");
        shown.className = "check";
        e = document.createElement("input");
        e.type = "checkbox";
        shown.append(e, caption);
      } else if (type === "group") {
        e = document.createElement("fieldset");
        const legend = document.createElement("legend");
        legend.textContent = caption;
        e.append(legend);
        e.tabIndex = -1;
      } else if (type === "label") {
        e = document.createElement("label");
        e.textContent = caption;
      } else if (type === "progress") {
        e = document.createElement("progress");
        e.max = 1;
        e.value = 0;
      } else {
        e = document.createElement("textarea");
        e.readOnly = true;
        e.wrap = "off";
      }
      if (name) e.id = name;
      shown = shown || e;
      Object.assign(shown.style, {
        left: `${x * X_PIXELS}px`,
        top: `${y * Y_PIXELS}px`,
        width: `${width * X_PIXELS}px`,
        height: `${height * Y_PIXELS}px`,
      });
      if (type === "button" || type === "check") e.addEventListener("click", () => clicked(id));
      dialog.append(shown);
    },
    // The keyboard's order: the elements in this order after the frames and labels.
    order(name) {
      dialog.append(outer(name));
    },
    name(name, text) {
      element(name).setAttribute("aria-label", text);
    },
    labelFor(label, field) {
      element(label).htmlFor = field;
    },
    size(width, height) {
      dialog.style.width = `${width * X_PIXELS}px`;
      dialog.style.height = `${height * Y_PIXELS}px`;
    },
    setText(name, text) {
      const e = element(name);
      if (e.tagName === "INPUT" || e.tagName === "TEXTAREA") e.value = text;
      else if (e.tagName === "FIELDSET") e.firstChild.textContent = text;
      else if (e.type === "checkbox") e.nextSibling.textContent = text;
      else e.textContent = text;
    },
    text(name) {
      const e = element(name);
      if (e.tagName === "INPUT" || e.tagName === "TEXTAREA") return e.value;
      if (e.tagName === "SELECT") return e.selectedIndex >= 0 ? e.options[e.selectedIndex].text : "";
      return e.textContent;
    },
    enable(name, on) {
      const e = element(name);
      e.disabled = !on;
    },
    show(name, on) {
      outer(name).hidden = !on;
    },
    focus(name) {
      element(name).focus();
    },
    setCheck(name, on) {
      element(name).checked = on;
    },
    checked(name) {
      return element(name).checked;
    },
    fill(name, items, selection) {
      const e = element(name);
      e.replaceChildren(...items.map((item) => new Option(item)));
      e.selectedIndex = selection;
    },
    selection(name) {
      return element(name).selectedIndex;
    },
    title(text) {
      document.title = text;
      document.getElementById("caption").textContent = text;
    },
    log(text, replace) {
      const log = element("IDC_CONSOLE");
      log.value = replace ? text : log.value + text;
      log.scrollTop = log.scrollHeight;
    },
    progress(maximum, position) {
      const bar = element("IDC_PROGRESS");
      bar.max = Math.max(1, maximum);
      bar.value = position;
    },
    startTimer(id, period) {
      page.stopTimer(id);
      timers.set(
        id,
        setInterval(() => loader._tovik_timer(id), period),
      );
    },
    stopTimer(id) {
      clearInterval(timers.get(id));
      timers.delete(id);
    },
    turnIn(milliseconds) {
      clearTimeout(turnTimer);
      turnTimer = milliseconds >= 0 ? setTimeout(() => loader._tovik_turn(), milliseconds) : null;
    },
    hold(milliseconds) {
      setTimeout(() => loader._tovik_pause_over(), milliseconds);
    },
    ask(text, caption) {
      return window.confirm(text);
    },
    message(text, caption, icon) {
      window.alert(text);
    },
    end() {
      ended = true;
      for (const id of [...timers.keys()]) page.stopTimer(id);
      clearTimeout(turnTimer);
      for (const e of dialog.querySelectorAll("button, input, select")) e.disabled = true;
      document.getElementById("IDCANCEL").disabled = true;
      document.getElementById("ended").hidden = false;
    },
  };

  fileInput.addEventListener("change", async () => {
    const file = fileInput.files[0];
    loader.ccall("tovik_file_chosen", null, ["string"], [file ? await writeFile(file) : ""]);
  });
  fileInput.addEventListener("cancel", () => loader.ccall("tovik_file_chosen", null, ["string"], [""]));

  document.addEventListener("dragover", (event) => {
    if (ended || !event.dataTransfer.types.includes("Files")) return;
    event.preventDefault();
    document.body.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dropping"));
  document.addEventListener("drop", async (event) => {
    event.preventDefault();
    document.body.classList.remove("dropping");
    const file = event.dataTransfer.files[0];
    if (ended || !file || !loader._tovik_takes_files()) return;
    loader.ccall("tovik_file_dropped", null, ["string"], [await writeFile(file)]);
  });

  document.getElementById("IDCANCEL").addEventListener("click", () => loader._tovik_close());
  document.getElementById("ID_SYS_ABOUT").addEventListener("click", () => loader._tovik_about());
  // A page cannot ask its own question as it goes: the browser asks whether to leave.
  window.addEventListener("beforeunload", (event) => {
    if (!ended && loader && loader._tovik_busy()) {
      event.preventDefault();
      event.returnValue = "";
    }
  });

  tovikDevices.onData = () => loader && !ended && loader._tovik_turn();
  tovikDevices.onRemoved = (path) => loader && !ended && loader.ccall("tovik_removed", null, ["string"], [path]);

  loader = await TovikLoader({ tovikPage: page, tovikDevices });
  loader.FS.mkdir("/files");
  loader._tovik_start(allLinks ? 1 : 0);
  document.body.dataset.ready = "true";
})();
