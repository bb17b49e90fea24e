// Draws the screens of screens.js and carries the messages between the page
// and the installer. Every text is set as text, never as markup.
(function () {
  "use strict";
  function send(name, data) {
    if (window.JSObject && window.JSObject.messageFromHtml)
      window.JSObject.messageFromHtml(name, data === undefined ? "{}" : data);
  }
  var model = new InstallerScreens.Model(send);
  var drawn = null;       // the screen whose controls are on the page
  var stallTimer = 0;
  var stallAt = -1;
  // No change of the percent for this long, with the toast timer asked for,
  // tells the person the installation is slow.
  var kStallMs = 120000;

  function $(id) { return document.getElementById(id); }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function inputs() {
    var fields = {};
    Array.prototype.forEach.call(document.querySelectorAll("#fields input"), function (input) {
      fields[input.name] = input.value;
    });
    var consent = document.querySelector("#consent input");
    var choice = document.querySelector("#choices input:checked");
    return { fields: fields, consent: !!(consent && consent.checked), choice: choice ? choice.value : "" };
  }
  function linkButton(link) {
    var a = element("button", "link", link.label);
    a.type = "button";
    a.onclick = function () { model.follow(link, inputs()); draw(); };
    return a;
  }

  // The controls are built once per screen; progress only moves the bar
  // and its texts.
  function build(v) {
    var screen = $("screen");
    screen.className = "screen " + v.kind + (v.spinner ? " busy" : "") + (v.done ? " done" : "");
    $("title").textContent = v.title;
    var lines = $("lines");
    clear(lines);
    v.lines.forEach(function (line) { lines.appendChild(element("p", "", line)); });
    var info = $("info");
    clear(info);
    v.info.forEach(function (line) { info.appendChild(element("li", "", line)); });
    info.hidden = !v.info.length;
    var fixes = $("fixes");
    clear(fixes);
    if (v.fixes.length) {
      fixes.appendChild(element("p", "fixes-title", model.t("qzi.error.fixesTitle")));
      var list = element("ul");
      v.fixes.forEach(function (fix) {
        var item = element("li", "", fix.text);
        if (fix.link) {
          item.appendChild(document.createTextNode(" "));
          item.appendChild(linkButton(fix.link));
        }
        list.appendChild(item);
      });
      fixes.appendChild(list);
    }
    fixes.hidden = !v.fixes.length;
    var links = $("links");
    clear(links);
    v.links.forEach(function (link) { links.appendChild(linkButton(link)); });
    links.hidden = !v.links.length;
    var fields = $("fields");
    clear(fields);
    v.fields.forEach(function (f) {
      var label = element("label", "", f.label);
      var input = element("input");
      input.name = f.name;
      input.type = f.secret ? "password" : "text";
      input.autocomplete = "off";
      label.appendChild(input);
      fields.appendChild(label);
    });
    fields.hidden = !v.fields.length;
    var choices = $("choices");
    clear(choices);
    if (v.choices) {
      choices.appendChild(element("p", "choices-title", v.choices.label));
      v.choices.options.forEach(function (o) {
        var label = element("label");
        var radio = element("input");
        radio.type = "radio";
        radio.name = "feedback";
        radio.value = o.id;
        label.appendChild(radio);
        label.appendChild(document.createTextNode(" " + o.label));
        choices.appendChild(label);
      });
    }
    choices.hidden = !v.choices;
    var consent = $("consent");
    clear(consent);
    if (v.consent) {
      var label = element("label");
      var box = element("input");
      box.type = "checkbox";
      box.checked = v.consent.checked;
      label.appendChild(box);
      label.appendChild(document.createTextNode(" " + v.consent.label));
      consent.appendChild(label);
    }
    consent.hidden = !v.consent;
    $("code").textContent = v.code;
    var footer = $("buttons");
    clear(footer);
    v.buttons.forEach(function (b, index) {
      var button = element("button", b.isDefault ? "default" : "", b.label);
      button.type = "button";
      button.onclick = function () { model.press(index, inputs()); draw(); };
      footer.appendChild(button);
    });
    footer.hidden = !v.buttons.length;
    var focus = footer.querySelector("button.default");
    if (focus) focus.focus();
  }

  function drawProgress(v) {
    var p = v.progress;
    $("progress").hidden = !p;
    if (!p) return;
    var bar = $("bar");
    bar.className = p.slow ? "slow" : "";
    bar.style.width = p.value + "%";
    $("percent").textContent = p.text;
    $("timeLeft").textContent = p.timeLeft;
    $("title").textContent = v.title;
    var lines = $("lines");
    if (lines.firstChild && v.lines.length) lines.firstChild.textContent = v.lines[0];
    // The stall timer restarts whenever the percent moves.
    if (!p.toastTimer) {
      window.clearTimeout(stallTimer);
      stallAt = -1;
    } else if (p.percent !== stallAt) {
      stallAt = p.percent;
      window.clearTimeout(stallTimer);
      stallTimer = window.setTimeout(function () { if (model.progressStalled()) draw(); }, kStallMs);
    }
  }

  function drawPanel(v) {
    var panel = $("panel");
    clear(panel);
    var q = v.kind === "progress" ? model.surveyQuestion() : null;
    var o = v.kind === "progress" && !q ? model.onboarding : null;
    panel.hidden = !q && !o;
    if (q) {
      panel.appendChild(element("h2", "", q.title));
      panel.appendChild(element("p", "", q.question));
      var row = element("div", "options");
      q.options.forEach(function (option) {
        var b = element("button", "", option.label);
        b.type = "button";
        b.onclick = function () { model.surveyAnswer(option.id); draw(); };
        row.appendChild(b);
      });
      var skip = element("button", "link", q.skip);
      skip.type = "button";
      skip.onclick = function () { model.surveyAnswer(null); draw(); };
      row.appendChild(skip);
      panel.appendChild(row);
    } else if (o) {
      panel.appendChild(element("h2", "", o.title));
      o.cards.forEach(function (card) {
        var c = element("div", "card");
        if (card.title) c.appendChild(element("h3", "", card.title));
        if (card.text) c.appendChild(element("p", "", card.text));
        panel.appendChild(c);
      });
      var close = element("button", "link", o.close);
      close.type = "button";
      close.onclick = function () { model.closeOnboarding(); draw(); };
      panel.appendChild(close);
    }
  }

  function drawToast() {
    var t = model.toast;
    $("toast").hidden = !t;
    $("toastText").textContent = t ? t.text : "";
    $("toastClose").textContent = model.t("qzi.button.ok");
  }

  function draw() {
    var v = model.view;
    if (v !== drawn) {
      build(v);
      drawn = v;
    }
    drawProgress(v);
    drawPanel(v);
    drawToast();
    $("account").textContent = model.account();
  }

  window.messageFromNative = function (name, data) {
    model.receive(name, data);
    if (name === "initialize" || name === "reinitialize") {
      $("product").textContent = model.t("qzi.installer.name");
      document.title = $("product").textContent;
      var locale = String(model.init.locale || "");
      if (locale) document.documentElement.lang = locale.replace("_", "-");
      drawn = null;  // the texts of the screen change with the table
    }
    draw();
  };

  $("topnav").addEventListener("mousedown", function (e) {
    if (e.button === 0 && e.target.id !== "logo") send("topNavDragStart");
  });
  $("topnav").addEventListener("dblclick", function (e) { if (e.target.id !== "logo") send("topNavDoubleClick"); });
  $("logo").addEventListener("click", function () { send("qzLogoClick"); });
  $("toastClose").addEventListener("click", function () { model.dismissToast(); draw(); });
  // The page's own failures go to the installer's log.
  window.addEventListener("error", function (e) { send("logMessage", String(e.message)); });
  // A page brought back from the history asks for its data again.
  window.addEventListener("pageshow", function (e) { if (e.persisted) send("documentExpired"); });
  draw();
  function ready() { send("documentReady"); }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready);
  else ready();
})();
