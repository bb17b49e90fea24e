// The scripted user of the GTK tests and the demo: on the installers' local
// pages it presses each default button once, as a person taking every
// default would, after a pause so that a screen can be looked at first. It
// runs through the web view's test seam (LUMORA_WEBVIEW_TEST_SCRIPT) in test
// builds only; the pages themselves never answer for the person.
function lumoraScriptedUser(pauseMs) {
  "use strict";
  if (window.top !== window || location.protocol !== "file:") return;
  var seen = typeof WeakSet === "function" ? new WeakSet() : null;
  var marked = [];
  function known(button) {
    if (seen) return seen.has(button);
    return marked.indexOf(button) >= 0;
  }
  function mark(button) {
    if (seen) seen.add(button);
    else marked.push(button);
  }
  function shown(button) {
    return button.isConnected && !button.disabled && button.getClientRects().length > 0;
  }
  function look() {
    var buttons = document.querySelectorAll("button.default");
    for (var i = 0; i < buttons.length; i++) {
      var button = buttons[i];
      if (known(button)) continue;
      mark(button);
      (function (b) {
        window.setTimeout(function () { if (shown(b)) b.click(); }, pauseMs);
      })(button);
    }
  }
  var pending = false;
  new MutationObserver(function () {
    if (pending) return;
    pending = true;
    // Once the page's script has finished drawing the screen.
    window.setTimeout(function () { pending = false; look(); }, 0);
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "class"] });
}
