// Velmor: the reading-order figures of the heat pages. Pointing at a bar tells its fixation and
// outlines its token in the code; pointing at a token lights up its bars; the replay steps
// through a run's fixations on the file, outlining the current token and bar and drawing the
// last five fixations over the code at their line and column. Does nothing on other pages.
(function () {
  "use strict";

  var TRAIL = 5;         // fixations drawn over the code
  var LONGEST_WAIT = 2000;  // ms: a longer pause of the recording is cut to this while playing
  var SVG_NS = null;  // the SVG namespace, taken from the page's own figure: the script names no address

  // The figure's data; order numbers and starts come as differences from the fixation before.
  function readData(holder) {
    var script = holder.querySelector("script.ro-data");
    if (!script) return null;
    var data = JSON.parse(script.textContent);
    data.order = sums(data.dOrder);
    data.start = sums(data.dStart);
    return data;
  }

  function sums(steps) {
    var out = new Array(steps.length), total = 0;
    for (var i = 0; i < steps.length; i++) out[i] = total += steps[i];
    return out;
  }

  function seconds(ms) {
    return (ms / 1000).toFixed(3).replace(/\.?0+$/, "") + " s";
  }

  function tokenText(data, i) {
    var t = data.toks[data.tok[i]];
    return t === "" ? "none" : t;
  }

  function lineText(data, i) {
    return data.line[i] > 0 ? String(data.line[i]) : "none";
  }

  // --- Where a line and column of the unit text lie in the code element ---

  function CodeText(code) {
    this.code = code;
    this.nodes = null;
  }
  CodeText.prototype.index = function () {
    var stale = !this.nodes;
    if (!stale) {
      for (var k = 0; k < this.nodes.length && k < 3; k++) if (!this.nodes[k].isConnected) stale = true;
    }
    if (!stale) return;
    // The prettifier wraps the text in spans after the page has loaded: the text nodes are
    // listed again whenever those listed have left the document.
    this.nodes = [];
    this.offsets = [];
    var walker = document.createTreeWalker(this.code, NodeFilter.SHOW_TEXT);
    var text = "";
    for (var n = walker.nextNode(); n; n = walker.nextNode()) {
      this.nodes.push(n);
      this.offsets.push(text.length);
      text += n.data;
    }
    this.text = text;
    this.lineStarts = [0];
    for (var i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) this.lineStarts.push(i + 1);
  };
  // The box of the character at (line, column), both from 1, columns in code points; past
  // the end of its line, the box that far to the right of the line's last character.
  CodeText.prototype.box = function (line, column) {
    this.index();
    if (line < 1 || line > this.lineStarts.length || !this.nodes.length) return null;
    var begin = this.lineStarts[line - 1];
    var end = line < this.lineStarts.length ? this.lineStarts[line] - 1 : this.text.length;
    var at = begin, col = 1;
    while (col < Math.max(column, 1) && at < end) {
      var c = this.text.charCodeAt(at);
      at += c >= 0xd800 && c <= 0xdbff ? 2 : 1;
      col++;
    }
    var beyond = Math.max(column, 1) - col;
    var charAt = at < end ? at : Math.max(begin, end - 1);
    if (end === begin) charAt = begin;  // an empty line: its line end
    var r = this.rangeBox(charAt);
    if (!r) return null;
    var width = r.width || this.charWidth();
    var left = at < end ? r.left : (end === begin ? r.left : r.right) + beyond * this.charWidth();
    return { left: left, top: r.top, width: width, height: r.height };
  };
  CodeText.prototype.rangeBox = function (offset) {
    var lo = 0, hi = this.nodes.length - 1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= offset) lo = mid; else hi = mid - 1;
    }
    var node = this.nodes[lo], within = offset - this.offsets[lo];
    if (within >= node.data.length) return null;
    var range = document.createRange();
    range.setStart(node, within);
    range.setEnd(node, within + 1);
    var rects = range.getClientRects();
    return rects.length ? rects[0] : range.getBoundingClientRect();
  };
  CodeText.prototype.charWidth = function () {
    if (!this.width) {
      var probe = document.createElement("span");
      probe.textContent = "0000000000";
      probe.style.visibility = "hidden";
      this.code.appendChild(probe);
      this.width = probe.getBoundingClientRect().width / 10 || 8;
      this.code.removeChild(probe);
    }
    return this.width;
  };

  // --- One figure: hover, and the bars by order number ---

  function Figure(holder, data, code) {
    var self = this;
    this.data = data;
    this.svg = holder.querySelector("svg.ro-svg");
    this.bars = {};
    this.spans = {};
    var rects = this.svg.querySelectorAll(".ro-bars [data-order]");
    for (var i = 0; i < rects.length; i++) this.bars[rects[i].getAttribute("data-order")] = rects[i];
    this.place = {};  // order number -> place among the fixations on the file
    for (var p = 0; data && p < data.order.length; p++) this.place[data.order[p]] = p;
    if (code && holder.classList.contains("ro-run")) {
      var spans = code.querySelectorAll("span.tok[data-order]");
      for (var s = 0; s < spans.length; s++) {
        var orders = spans[s].getAttribute("data-order").split(",");
        for (var o = 0; o < orders.length; o++) this.spans[orders[o]] = spans[s];
        spans[s].addEventListener("mouseenter", function () { self.lightBars(this, true); });
        spans[s].addEventListener("mouseleave", function () { self.lightBars(this, false); });
      }
    }
    this.whole = false;  // the time axis: the file's (its stretches), or the whole run's
    this.sac = this.svg.querySelector(".ro-sac");
    var view = holder.querySelector(".ro-view");
    if (view && data && data.segs) {
      view.addEventListener("click", function () {
        self.showWhole(!self.whole);
        view.setAttribute("aria-pressed", String(self.whole));
        view.textContent = self.whole ? "Time: on this file" : "Time: the whole run";
        if (self.onView) self.onView();
      });
    } else if (view) {
      view.hidden = true;
    }
    this.svg.addEventListener("mouseover", function (e) {
      var bar = e.target.closest && e.target.closest(".ro-bars path");
      if (bar) self.hover(bar, e);
    });
    this.svg.addEventListener("mouseout", function (e) {
      var bar = e.target.closest && e.target.closest(".ro-bars path");
      if (bar) self.unhover();
    });
  }
  // The x of a time, in milliseconds from the run's first fixation, on the axis shown.
  Figure.prototype.xOf = function (ms) {
    var d = this.data;
    if (!d.segs || this.whole) return d.left + d.width * ms / (d.runSpan || d.span);
    var seg = d.segs[0];
    for (var k = 1; k < d.segs.length && d.segs[k][0] <= ms; k++) seg = d.segs[k];
    return seg[2] + d.scale * (Math.min(Math.max(ms, seg[0]), seg[1]) - seg[0]);
  };
  // Draws the bars and the saccades on the whole run's time axis, or back on the file's.
  Figure.prototype.showWhole = function (whole) {
    var d = this.data, ends = [];
    this.whole = whole;
    if (!this.fileD) {
      // The file's axis as the page drew it, put back as it was.
      this.fileD = {};
      for (var key in this.bars) this.fileD[key] = this.bars[key].getAttribute("d");
      this.fileSac = this.sac ? this.sac.getAttribute("d") : "";
    }
    var file = this.svg.querySelector(".ro-axis-file"), run = this.svg.querySelector(".ro-axis-run");
    if (file) file.setAttribute("display", whole ? "none" : "inline");
    if (run) run.setAttribute("display", whole ? "inline" : "none");
    if (!whole) {
      for (var b in this.fileD) this.bars[b].setAttribute("d", this.fileD[b]);
      if (this.sac) this.sac.setAttribute("d", this.fileSac);
      return;
    }
    for (var i = 0; i < d.order.length; i++) {
      var bar = this.bars[d.order[i]];
      if (!bar) continue;
      var m = /^M([-0-9.]+)[ ]?([-0-9.]+)/.exec(this.fileD[d.order[i]]);
      var x0 = this.xOf(d.start[i]), x1 = this.xOf(d.start[i] + d.dur[i]), y = Number(m[2]);
      bar.setAttribute("d", "M" + x0.toFixed(1) + " " + y + "h" + Math.max(x1 - x0, 1).toFixed(1));
      ends[i] = { x0: x0, x1: x1, y: y };
    }
    if (this.sac) {
      var path = "";
      for (var j = 1; j < d.order.length; j++) {
        if (!d.fol[j] || !ends[j] || !ends[j - 1]) continue;
        path += "M" + ends[j - 1].x1.toFixed(1) + " " + ends[j - 1].y + "L" + ends[j].x0.toFixed(1) + " " + ends[j].y;
      }
      this.sac.setAttribute("d", path);
    }
  };
  Figure.prototype.lightBars = function (span, on) {
    var orders = span.getAttribute("data-order").split(",");
    for (var i = 0; i < orders.length; i++) {
      var bar = this.bars[orders[i]];
      if (bar) bar.classList.toggle("hl", on);
    }
  };
  Figure.prototype.describe = function (i) {
    var d = this.data;
    return "Fixation " + d.order[i] + "\nstart " + seconds(d.start[i]) + "\nduration " + d.dur[i] + " ms\nline " +
      lineText(d, i) + "\ntoken " + tokenText(d, i);
  };
  Figure.prototype.hover = function (bar, e) {
    this.unhover();
    var text;
    if (bar.hasAttribute("data-order")) {
      var i = this.place[bar.getAttribute("data-order")];
      if (i === undefined) return;
      text = this.describe(i);
      var span = this.spans[bar.getAttribute("data-order")];
      if (span) {
        span.classList.add("ro-hov");
        this.hovered = span;
      }
    } else {
      text = "Fixations " + bar.getAttribute("data-first") + " to " + bar.getAttribute("data-last") +
        " (merged in the reduced figure)";
    }
    var tip = document.createElement("div");
    tip.className = "ro-tip";
    tip.textContent = text;
    tip.style.left = (e.clientX + 12) + "px";
    tip.style.top = (e.clientY + 12) + "px";
    document.body.appendChild(tip);
    this.tip = tip;
  };
  Figure.prototype.unhover = function () {
    if (this.tip) this.tip.remove();
    this.tip = null;
    if (this.hovered) this.hovered.classList.remove("ro-hov");
    this.hovered = null;
  };

  // --- The replay ---

  function Replay(holder, figure, codeText) {
    var self = this;
    this.figure = figure;
    this.data = figure.data;
    this.codeText = codeText;
    this.n = this.data.order.length;
    this.at = -1;
    this.playing = false;
    this.timer = null;
    this.section = holder;
    this.controls = holder.querySelector(".ro-replay");
    this.play = holder.querySelector(".ro-play");
    this.slider = holder.querySelector(".ro-slider");
    this.speed = holder.querySelector(".ro-speed");
    this.pos = holder.querySelector(".ro-pos");
    this.live = holder.querySelector(".ro-live");
    this.cursor = holder.querySelector(".ro-cursor");
    this.overlay = document.createElementNS(SVG_NS, "svg");
    this.overlay.setAttribute("class", "ro-overlay");
    this.overlay.setAttribute("aria-hidden", "true");
    document.body.appendChild(this.overlay);

    this.back = holder.querySelector(".ro-back");
    this.fwd = holder.querySelector(".ro-fwd");
    this.back.addEventListener("click", function () { self.step(-1); });
    this.fwd.addEventListener("click", function () { self.step(1); });
    this.play.addEventListener("click", function () { self.toggle(); });
    // The slider's 0 is the start, before the first fixation.
    this.slider.addEventListener("input", function () { self.slide(false); });
    this.slider.addEventListener("change", function () { self.slide(true); });
    var keys = function (e) { self.key(e); };
    this.controls.addEventListener("keydown", keys);
    figure.svg.addEventListener("keydown", keys);
    // The keys are taken on keydown: Space let go on a button would press it a second time.
    this.controls.addEventListener("keyup", function (e) {
      if ((e.key === " " || e.key === "Spacebar") && e.target.tagName === "BUTTON") e.preventDefault();
    });
    window.addEventListener("resize", function () { if (self.at >= 0) self.drawTrail(); });
    // The cursor follows the time axis shown.
    figure.onView = function () { if (self.at >= 0) self.go(self.at, false); };
    if (this.n === 0) {
      this.play.disabled = true;
      this.slider.disabled = true;
    }
  }
  // What a key does, by where it is pressed (the README's table): Space and Enter do what a
  // button says on it, and play or pause on the slider and the figure; → and ← step, Home and
  // End go to the first and the last fixation, everywhere but on the speed choice, whose keys
  // choose the speed.
  Replay.prototype.key = function (e) {
    var t = e.target;
    if (t && t.tagName === "SELECT") return;
    var k = e.key;
    if (k === " " || k === "Spacebar" || k === "Enter") {
      if (t === this.back) this.step(-1);
      else if (t === this.fwd) this.step(1);
      else this.toggle();
    } else if (k === "ArrowRight") this.step(1);
    else if (k === "ArrowLeft") this.step(-1);
    else if (k === "Home") { this.stop(); this.go(0, true); }
    else if (k === "End") { this.stop(); this.go(this.n - 1, true); }
    else return;
    e.preventDefault();
  };
  Replay.prototype.step = function (by) {
    this.stop();
    this.go(this.at < 0 ? 0 : this.at + by, true);
  };
  Replay.prototype.slide = function (announce) {
    var value = Number(this.slider.value);
    if (value < 1) {
      this.stop();
      this.reset();
    } else {
      this.go(value - 1, announce);
    }
  };
  // Back to the start: nothing current, nothing drawn over the code.
  Replay.prototype.reset = function () {
    var d = this.data, f = this.figure;
    if (this.at >= 0) {
      var oldBar = f.bars[d.order[this.at]], oldSpan = f.spans[d.order[this.at]];
      if (oldBar) oldBar.classList.remove("cur");
      if (oldSpan) oldSpan.classList.remove("ro-cur");
    }
    this.at = -1;
    if (this.cursor) this.cursor.setAttribute("visibility", "hidden");
    this.slider.value = "0";
    this.pos.textContent = "0 / " + this.n + " \u2014 press Play or \u2192";
    this.live.textContent = "";
    while (this.overlay.firstChild) this.overlay.removeChild(this.overlay.firstChild);
    this.section.classList.remove("ro-active");
  };
  Replay.prototype.toggle = function () {
    if (this.playing) {
      this.stop();
      this.announce();
    } else {
      this.start();
    }
  };
  Replay.prototype.start = function () {
    if (this.n === 0) return;
    if (this.at >= this.n - 1) this.go(0, false);
    else if (this.at < 0) this.go(0, false);
    this.playing = true;
    this.play.textContent = "Pause";
    this.schedule();
  };
  Replay.prototype.stop = function () {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    if (this.playing) {
      this.playing = false;
      this.play.textContent = "Play";
    }
  };
  Replay.prototype.schedule = function () {
    var self = this;
    if (this.at >= this.n - 1) {
      this.stop();
      this.announce();
      return;
    }
    var wait = (this.data.start[this.at + 1] - this.data.start[this.at]) / Number(this.speed.value || 1);
    wait = Math.min(Math.max(wait, 0), LONGEST_WAIT);
    this.timer = setTimeout(function () {
      self.timer = null;
      if (!self.playing) return;
      self.go(self.at + 1, false);
      self.schedule();
    }, wait);
  };
  Replay.prototype.go = function (i, announce) {
    if (this.n === 0) return;
    i = Math.max(0, Math.min(this.n - 1, i));
    var d = this.data, f = this.figure;
    if (this.at >= 0) {
      var oldBar = f.bars[d.order[this.at]], oldSpan = f.spans[d.order[this.at]];
      if (oldBar) oldBar.classList.remove("cur");
      if (oldSpan) oldSpan.classList.remove("ro-cur");
    }
    this.at = i;
    var bar = f.bars[d.order[i]], span = f.spans[d.order[i]];
    if (bar) bar.classList.add("cur");
    if (span) span.classList.add("ro-cur");
    if (this.cursor) {
      var x = f.xOf(d.start[i]);
      var path = this.cursor.getAttribute("d").replace(/^M[-0-9.]+/, "M" + x.toFixed(1));
      this.cursor.setAttribute("d", path);
      this.cursor.setAttribute("visibility", "visible");
    }
    this.slider.value = String(i + 1);
    this.pos.textContent = (i + 1) + " / " + this.n;
    // While a fixation is current, the figure and the controls stay at the top of the window.
    this.section.classList.add("ro-active");
    if (span) this.centre(span);
    this.drawTrail();
    if (announce) this.announce();
  };
  // Scrolls the page so that the current token lies in the middle of the code that shows
  // under the figure and the controls, unless it lies in the middle third already.
  Replay.prototype.centre = function (span) {
    // Twice: the first scroll may let the figure and the controls stick at the top, which
    // changes where the code shows.
    for (var pass = 0; pass < 2; pass++) {
      var top = Math.max(0, this.section.getBoundingClientRect().bottom);
      var bottom = window.innerHeight;
      if (bottom - top < 40) return;
      var r = span.getBoundingClientRect(), middle = (r.top + r.bottom) / 2, third = (bottom - top) / 3;
      if (middle >= top + third && middle <= bottom - third) return;
      window.scrollBy(0, middle - (top + bottom) / 2);
    }
  };
  Replay.prototype.announce = function () {
    if (this.at < 0) return;
    var d = this.data, i = this.at;
    this.live.textContent = "Fixation " + (i + 1) + " of " + this.n + " on this file (run order " + d.order[i] +
      "): line " + lineText(d, i) + ", token " + tokenText(d, i) + ", " + d.dur[i] + " ms";
  };
  // The current fixation and up to four before it, as circles whose area grows with their
  // duration, joined in order, the older the fainter.
  Replay.prototype.drawTrail = function () {
    var d = this.data, overlay = this.overlay;
    while (overlay.firstChild) overlay.removeChild(overlay.firstChild);
    var doc = document.documentElement;
    overlay.setAttribute("width", String(doc.scrollWidth));
    overlay.setAttribute("height", String(doc.scrollHeight));
    var points = [];
    for (var k = Math.max(0, this.at - TRAIL + 1); k <= this.at; k++) {
      var box = d.line[k] >= 1 && d.line[k] <= d.lines ? this.codeText.box(d.line[k], d.col[k]) : null;
      if (!box) continue;
      points.push({
        x: box.left + box.width / 2 + window.scrollX,
        y: box.top + box.height / 2 + window.scrollY,
        r: Math.max(3, 0.7 * Math.sqrt(Math.max(d.dur[k], 0))),
        age: this.at - k
      });
    }
    for (var j = 1; j < points.length; j++) {
      var line = document.createElementNS(SVG_NS, "line");
      line.setAttribute("x1", points[j - 1].x);
      line.setAttribute("y1", points[j - 1].y);
      line.setAttribute("x2", points[j].x);
      line.setAttribute("y2", points[j].y);
      line.setAttribute("stroke", "#c0392b");
      line.setAttribute("stroke-width", "1.5");
      line.setAttribute("opacity", String(1 - 0.18 * points[j].age - 0.1));
      overlay.appendChild(line);
    }
    for (var c = 0; c < points.length; c++) {
      var circle = document.createElementNS(SVG_NS, "circle");
      circle.setAttribute("cx", points[c].x);
      circle.setAttribute("cy", points[c].y);
      circle.setAttribute("r", points[c].r.toFixed(1));
      circle.setAttribute("fill", "#c0392b");
      circle.setAttribute("fill-opacity", String(0.45 - 0.08 * points[c].age));
      circle.setAttribute("stroke", "#7b241c");
      circle.setAttribute("stroke-opacity", String(1 - 0.18 * points[c].age));
      circle.setAttribute("class", points[c].age === 0 ? "ro-now" : "ro-before");
      overlay.appendChild(circle);
    }
  };

  // --- Saving a figure ---

  function saveLinks(section) {
    var links = section.querySelectorAll("a.ro-save-link");
    for (var i = 0; i < links.length; i++) {
      links[i].addEventListener("click", function () {
        var figures = section.querySelectorAll("svg.ro-svg");
        var text;
        if (figures.length === 1) {
          text = figureText(figures[0]);
        } else {
          // The figures of a study page, one under another, in one file.
          var y = 0, width = 0, parts = [];
          for (var f = 0; f < figures.length; f++) {
            var w = Number(figures[f].getAttribute("width")), h = Number(figures[f].getAttribute("height"));
            var label = figures[f].getAttribute("aria-label").replace(/^Reading order: /, "");
            parts.push("<text x=\"4\" y=\"" + (y + 14) + "\" font-family=\"sans-serif\" font-size=\"12\" " +
              "font-weight=\"bold\">" + escapeXml(label) + "</text>");
            parts.push("<g transform=\"translate(0 " + (y + 20) + ")\">" + figureText(figures[f]) + "</g>");
            y += h + 28;
            width = Math.max(width, w);
          }
          text = "<svg xmlns=\"" + SVG_NS + "\" width=\"" + width + "\" height=\"" + y + "\" viewBox=\"0 0 " +
            width + " " + y + "\">" + parts.join("") + "</svg>";
        }
        var blob = new Blob(["<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + text + "\n"], { type: "image/svg+xml" });
        if (this.href.indexOf("blob:") === 0) URL.revokeObjectURL(this.href);
        this.href = URL.createObjectURL(blob);
      });
    }
  }

  function escapeXml(s) {
    return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
  }

  // A figure as a file: without the page's passing states (the current and lit bars, the
  // replay's cursor).
  function figureText(svg) {
    var copy = svg.cloneNode(true);
    var states = copy.querySelectorAll(".cur,.hl");
    for (var i = 0; i < states.length; i++) states[i].classList.remove("cur", "hl");
    var cursor = copy.querySelector(".ro-cursor");
    if (cursor) cursor.parentNode.removeChild(cursor);
    copy.removeAttribute("tabindex");
    return new XMLSerializer().serializeToString(copy);
  }

  function start() {
    var sections = document.querySelectorAll("section.ro");
    var first = document.querySelector("section.ro svg.ro-svg");
    if (!sections.length || !first) return;
    SVG_NS = first.namespaceURI;
    var code = document.querySelector("pre code");
    var codeText = code ? new CodeText(code) : null;
    for (var s = 0; s < sections.length; s++) {
      var section = sections[s];
      saveLinks(section);
      var holders = section.classList.contains("ro-run") ? [section] : section.querySelectorAll("figure.ro-fig");
      for (var h = 0; h < holders.length; h++) {
        var data = readData(holders[h]);
        // A reduced figure of a study page has no data: its tips read the bars.
        if (!data && !holders[h].querySelector(".ro-bars [data-first]")) continue;
        var figure = new Figure(holders[h], data, section.classList.contains("ro-run") ? code : null);
        if (section.classList.contains("ro-run") && codeText && data) section.replay = new Replay(section, figure, codeText);
      }
    }
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
