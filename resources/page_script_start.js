
// Velmor: what follows is ours. It applies the prettifier's stylesheet and the style of
// the marked tokens, then formats the page's code once the page has been read, so that
// an exported page renders in colour without any network access.
(function () {
  "use strict";
  var css = @PRETTIFY_CSS@ +
    "mark{background:#ffd000;color:inherit;border-radius:2px;" +
    "box-shadow:0 0 0 1px #b36b00;font-weight:bold}";

  function start() {
    var style = document.createElement("style");
    style.textContent = css;
    (document.head || document.documentElement).appendChild(style);
    PR.prettyPrint();
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
