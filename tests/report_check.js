// Injected into a copy of a report before </body>: measures the rendered page and writes what it
// found, as JSON, into a pre element with the id report-check, which the browser test reads from
// the dumped DOM.
(function () {
  "use strict";
  const superscripts = {
    "\u2070": "0", "\u00B9": "1", "\u00B2": "2", "\u00B3": "3", "\u2074": "4",
    "\u2075": "5", "\u2076": "6", "\u2077": "7", "\u2078": "8", "\u2079": "9", "\u207B": "-",
  };

  // A tick label as a number: "−0.2", "0.05", "10⁵", "2×10⁻³".
  function parseLabel(text) {
    const t = text.replace(/\u2212/g, "-").trim();
    const power = t.match(/^(?:([0-9.]+)\u00D7)?10([\u2070\u00B9\u00B2\u00B3\u2074-\u2079\u207B]+)$/);
    if (power) {
      const exponent = parseInt([...power[2]].map((c) => superscripts[c]).join(""), 10);
      return (power[1] ? parseFloat(power[1]) : 1) * Math.pow(10, exponent);
    }
    return /^-?[0-9]+(\.[0-9]+)?$/.test(t) ? parseFloat(t) : NaN;
  }

  function centre(element) {
    const r = element.getBoundingClientRect();
    return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };
  }

  // The tick labels of one axis as (value, screen position) pairs, in screen order.
  function ticks(svg, cls, coordinate) {
    return [...svg.querySelectorAll("text." + cls)]
      .map((t) => ({ value: parseLabel(t.textContent), at: centre(t)[coordinate] }))
      .sort((a, b) => a.at - b.at);
  }

  // Reads a screen position off an axis by interpolating between the two tick labels that
  // bracket it (or the two nearest at an end), linearly or in log10. Also returns the data
  // change per pixel there, so that the test can state its tolerance in pixels.
  function read(axis, at, log) {
    if (axis.length < 2) return { value: NaN, perPixel: NaN };
    let i = 0;
    while (i < axis.length - 2 && at > axis[i + 1].at) ++i;
    const a = axis[i], b = axis[i + 1];
    const f = log ? Math.log10 : (v) => v;
    const inverse = log ? (v) => Math.pow(10, v) : (v) => v;
    const slope = (f(b.value) - f(a.value)) / (b.at - a.at);
    const value = inverse(f(a.value) + (at - a.at) * slope);
    const perPixel = log ? Math.abs(value * Math.LN10 * slope) : Math.abs(slope);
    return { value, perPixel };
  }

  function overlaps(a, b, slack) {
    return a.left + slack < b.right && b.left + slack < a.right &&
           a.top + slack < b.bottom && b.top + slack < a.bottom;
  }

  function describe(element) {
    return (element.getAttribute("class") || element.tagName) + " '" +
           (element.textContent || "").trim().slice(0, 40) + "'";
  }

  const problems = [];

  function checkSvg(svg) {
    const log = svg.id.endsWith("-loss");
    const x = ticks(svg, "tick-x", "x"), y = ticks(svg, "tick-y", "y");
    for (const t of x.concat(y)) {
      if (!isFinite(t.value)) problems.push(svg.id + ": a tick label that is not a number");
    }
    const markers = {};
    const area = svg.querySelector("rect.frame").getBoundingClientRect();
    for (const g of svg.querySelectorAll("g.marker")) {
      const c = centre(g.lastElementChild);
      const hx = read(x, c.x, log), vy = read(y, c.y, log);
      const inside = c.x >= area.left - 1 && c.x <= area.right + 1 && c.y >= area.top - 1 &&
                     c.y <= area.bottom + 1;
      markers[g.dataset.role] = { x: hx.value, y: vy.value, x_per_px: hx.perPixel,
                                  y_per_px: vy.perPixel, inside };
    }
    const curves = {};
    for (const path of svg.querySelectorAll("path.curve, path.area")) {
      const d = path.getAttribute("d");
      const points = (d.match(/[ML]/g) || []).length;
      const box = path.getBoundingClientRect();
      curves[path.dataset.role] = { points, pieces: (d.match(/M/g) || []).length,
                                    width: box.width, height: box.height };
    }

    // Every text inside the figure, none over another or over a marker.
    const frame = svg.getBoundingClientRect();
    const texts = [...svg.querySelectorAll("text")];
    const boxes = texts.map((t) => t.getBoundingClientRect());
    texts.forEach((t, i) => {
      const r = boxes[i];
      if (r.width === 0 && t.textContent.trim() !== "") problems.push(svg.id + ": empty box for " + describe(t));
      if (r.left < frame.left - 0.5 || r.right > frame.right + 0.5 || r.top < frame.top - 0.5 ||
          r.bottom > frame.bottom + 0.5) {
        problems.push(svg.id + ": clipped " + describe(t));
      }
      for (let j = 0; j < i; ++j) {
        if (overlaps(r, boxes[j], 0.5)) {
          problems.push(svg.id + ": " + describe(t) + " overlaps " + describe(texts[j]));
        }
      }
      for (const g of svg.querySelectorAll("g.marker, g.legend-entry > :first-child")) {
        if (overlaps(r, g.getBoundingClientRect(), 0.5)) {
          problems.push(svg.id + ": " + describe(t) + " overlaps marker " +
                        (g.dataset.role || "in the legend"));
        }
      }
    });
    // The size a tick label is drawn at: its font size times the figure's scale on the page.
    const tick = svg.querySelector("g.ticks");
    const scale = frame.width / svg.viewBox.baseVal.width;
    const notes = [...svg.querySelectorAll("text.note")].map((t) => t.textContent);
    return { id: svg.id, x_ticks: x.length, y_ticks: y.length, markers, curves, notes,
             x_hi: read(x, area.right, log).value,
             width: frame.width, height: frame.height,
             tick_font_px: tick ? parseFloat(tick.getAttribute("font-size")) * scale : NaN };
  }

  const materials = [];
  for (const section of document.querySelectorAll("section.material")) {
    const values = {};
    for (const v of section.querySelectorAll(".v[data-key]")) {
      values[v.dataset.key] = v.dataset.value !== undefined ? v.dataset.value : v.textContent;
    }
    const warnings = [...section.querySelectorAll("ul.warnings li")].map((li) => li.textContent);
    const line = (selector) => {
      const e = section.querySelector(selector);
      return e ? e.textContent : null;
    };
    const badge = section.querySelector("h2 .badge");
    // A parameter of the simulator line broken over two lines is a copying hazard.
    // A piece is one whole parameter: after the line's "L1 n1 n2", each names its value.
    for (const pre of section.querySelectorAll("pre.simulator-line, pre.simulator-value")) {
      const params = [...pre.querySelectorAll(".param")];
      const named = pre.classList.contains("simulator-line") ? params.slice(3) : params;
      for (const param of params) {
        if (param.getClientRects().length > 1) {
          problems.push(section.id + ": the simulator line wraps inside " + param.textContent);
        }
      }
      for (const param of named) {
        if (!/^[A-Za-z]+=\S/.test(param.textContent)) {
          problems.push(section.id + ": the simulator line splits a parameter at \"" +
                        param.textContent + "\"");
        }
      }
    }
    materials.push({
      id: section.id,
      badge: badge ? { verdict: badge.dataset.verdict, text: badge.textContent,
                       colour: getComputedStyle(badge).color,
                       background: getComputedStyle(badge).backgroundColor } : null,
      simulator_value: line("pre.simulator-value"),
      name: section.dataset.name,
      values,
      warnings,
      result_line: line("pre.result-line"),
      simulator_line: line("pre.simulator-line"),
      failure: line("p.failure"),
      plots: [...section.querySelectorAll("svg.plot")].map(checkSvg),
    });
  }
  const summary = [...document.querySelectorAll("table.summary tbody tr")].map((tr) => {
    const a = tr.querySelector("a");
    return { name: a ? a.textContent : null, href: a ? a.getAttribute("href") : null,
             cells: [...tr.cells].map((c) => c.textContent) };
  });
  const provenance = document.querySelector(".provenance");
  const root = document.documentElement;
  if (root.scrollWidth > window.innerWidth + 1) {
    problems.push("the page is wider than the window: " + root.scrollWidth + " > " + window.innerWidth);
  }
  const external = [...document.querySelectorAll("[src], link[href], image")].map(
    (e) => e.getAttribute("src") || e.getAttribute("href"));
  const out = document.createElement("pre");
  out.id = "report-check";
  out.textContent = JSON.stringify({ materials, summary, problems, external,
                                     provenance: provenance ? provenance.textContent : null,
                                     scripts: document.scripts.length });
  document.body.appendChild(out);
})();
