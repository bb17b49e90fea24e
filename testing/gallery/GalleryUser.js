// The gallery's person (Gallery.h): on the programs' local pages it reports
// each screen once it has settled to the test's collector, then presses the
// button the collector names. Test builds only, through the web view's test
// script seam.
function lumoraGalleryUser(collector) {
  "use strict";
  if (window.top !== window || location.protocol !== "file:") return;
  var last = "", busy = false, timer = null;
  function shown(b) { return b.isConnected && !b.disabled && b.getClientRects().length > 0; }
  function buttons() {
    return Array.prototype.filter.call(document.querySelectorAll("button"), shown);
  }
  function label(b) { return (b.textContent || "").trim(); }
  function report() {
    timer = null;
    if (busy || !document.body) return;
    var text = document.body.innerText || "";
    var labels = buttons().map(label);
    var key = text + "\u0001" + labels.join("\u0001");
    if (key === last) return;
    last = key;
    busy = true;
    var preferred = buttons().filter(function (b) { return /\bdefault\b/.test(b.className); })[0];
    fetch(collector, { method: "POST", body: JSON.stringify({ text: text, buttons: labels,
                                                              default: preferred ? label(preferred) : "" }) })
      .then(function (r) { return r.json(); })
      .then(function (answer) {
        busy = false;
        if (answer && answer.press) {
          var match = buttons().filter(function (b) { return label(b) === answer.press; })[0];
          if (match) match.click();
        }
        schedule();
      })
      .catch(function () { busy = false; schedule(); });
  }
  // A screen counts once the page has not changed for a while: it has been drawn.
  function schedule() {
    if (timer) window.clearTimeout(timer);
    timer = window.setTimeout(report, 500);
  }
  new MutationObserver(schedule).observe(document, { childList: true, subtree: true, attributes: true,
                                                     characterData: true });
  schedule();
}
