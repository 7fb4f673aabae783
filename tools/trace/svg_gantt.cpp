/*
 * Renders a scheduled phase as SVG text. svg_gantt summarizes the subject and gives both to an
 * SvgChart, whose constructor fixes the scales and whose render appends the markup to one string,
 * from background to foreground. Horizontal positions come from x_of and the vertical positions of
 * rows from row_top, so slices, grid lines and markers share one coordinate system.
 */
#include "trace/svg_gantt.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "codegen/placement/exchange_activity.h"

namespace orvex::trace {
namespace {

// Page geometry in pixels.
constexpr double kLabelWidth = 150;
constexpr double kPlotWidth = 960;
constexpr double kRightMargin = 110;  // room for the horizon label
constexpr double kHeaderHeight = 80;
constexpr double kFooterHeight = 28;
// Rows share this height, but each is kept between the two limits below. With 100 tiles a row gets
// 6.4 pixels; with 10 it stops at 20 and the plot is 200 high; with 1000 it stops at 3 and the
// plot grows to 3000.
constexpr double kTargetPlotHeight = 640;
constexpr double kMinRowHeight = 3;
constexpr double kMaxRowHeight = 20;
constexpr double kMinLabelSpacing = 11;
// Keeps very short activities visible when many cycles share a pixel.
constexpr double kMinSliceWidth = 0.75;

struct KindStyle {
  const char* name;
  const char* colour;
};

KindStyle style_of(codegen::ExchangeActivityKind kind) {
  switch (kind) {
    case codegen::ExchangeActivityKind::Send: return {"Send", "#2f6fd0"};
    case codegen::ExchangeActivityKind::Receive: return {"Receive", "#2e9b46"};
    case codegen::ExchangeActivityKind::PartnerBusy: return {"PartnerBusy", "#e8871e"};
  }
  // Reached only for a value outside the enumerators above; it still yields a drawable style.
  return {"?", "#000000"};
}

// Tick spacing of 1, 2 or 5 times a power of ten giving at most ~10 ticks.
uint64_t tick_step(uint32_t last_cycle) {
  // Tries 1, 2, 5, 10, 20, 50 and so on until the quotient is at most 10. For 1234 cycles, 100
  // gives 12 and is too fine, 200 gives 6 and is taken. The division rounds down and cycle 0 has a
  // line too, so 105 cycles with step 10 get 11 lines.
  uint64_t step = 1;
  for (;;) {
    for (uint64_t m : {1u, 2u, 5u}) {
      if (last_cycle / (step * m) <= 10) return step * m;
    }
    step *= 10;
  }
}

class SvgChart {
 public:
  // Keeps references to both arguments, so they must outlive the chart. The range must hold at
  // least one tile, because the row height is divided by the row count.
  SvgChart(const TraceSubject& subject, const TraceSummary& summary)
      : subject_(subject), summary_(summary), rows_(subject.tiles.size()) {
    row_height_ = std::clamp(kTargetPlotHeight / rows_, kMinRowHeight, kMaxRowHeight);
    // Doubles the label interval until labels are at least 11 pixels apart: rows of 3 pixels give
    // 3, 6, then 12, so every fourth tile is labelled.
    label_every_ = 1;
    while (row_height_ * label_every_ < kMinLabelSpacing) label_every_ *= 2;
    // At least 1, because x_of divides by it; a phase that ends at cycle 0 would otherwise divide
    // by zero.
    span_ = std::max<uint32_t>(summary.last_cycle, 1);
    plot_height_ = row_height_ * rows_;
  }

  // Call once per chart, as the finished string is moved out at the end. SVG paints later elements
  // over earlier ones, so the order of calls matters: stripes and grid go under the slices, the
  // markers over them.
  std::string render() {
    const double width = kLabelWidth + kPlotWidth + kRightMargin;
    const double height = kHeaderHeight + plot_height_ + kFooterHeight;
    out_ += R"(<?xml version="1.0" encoding="UTF-8"?>)";
    out_ += '\n';
    line(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0:.0f}" height="{1:.0f}" )"
         R"(viewBox="0 0 {0:.0f} {1:.0f}" font-family="sans-serif" font-size="11">)",
         width, height);
    out_ += "<style>.activity{stroke:none}.tail{opacity:0.3}.label{fill:#333}.grid{stroke:#e4e4e4}</style>\n";
    line(R"(<rect width="{:.0f}" height="{:.0f}" fill="#ffffff"/>)", width, height);
    header();
    stripes();
    grid();
    rows();
    marker(summary_.endpoint_lower_bound, "#888888", "lower bound", "end");
    marker(summary_.horizon, "#c62828", "horizon", "start");
    out_ += "</svg>\n";
    return std::move(out_);
  }

 private:
  // The product is a double before the division, so fractions of a pixel survive. Cycle 50 of a
  // span of 200 lands at 150 + 960 * 50 / 200 = 390.
  double x_of(uint32_t cycle) const { return kLabelWidth + kPlotWidth * cycle / span_; }
  // The subtraction is unsigned, so `tile` must not lie below the first drawn tile.
  double row_top(uint32_t tile) const { return kHeaderHeight + row_height_ * (tile - subject_.tiles.first); }

  // Appends one formatted line of markup.
  template <typename... Args>
  void line(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
    out_ += '\n';
  }

  // `content` is escaped, but `extra` goes into the tag as it is: it must be well-formed
  // attributes with a leading space, or empty.
  void text(double x, double y, std::string_view anchor, std::string_view extra, std::string_view content) {
    line(R"(<text x="{:.2f}" y="{:.2f}" text-anchor="{}"{}>{}</text>)", x, y, anchor, extra, xml_escape(content));
  }

  void header() {
    const TraceSummary& s = summary_;
    text(10, 18, "start", R"( font-size="14" font-weight="bold")",
         fmt::format("exchange phase {}: tiles {} to {} of {}, {} transfers", s.phase, s.tiles.first, s.tiles.last,
                     s.tile_count, s.transfers));
    text(10, 36, "start", "",
         fmt::format("horizon {} cycles (initial {}), endpoint lower bound {}, gap {}, neighborhood improvements {}{}, "
                     "rowFingerprint {}",
                     s.horizon, s.initial_horizon, s.endpoint_lower_bound, s.lower_bound_gap,
                     s.neighborhood_improvements, s.reused ? ", reused" : "", codegen::fingerprint_text(s.row_fingerprint)));
    // The legend places its entries 100 pixels apart, starting at 10, which leaves x at 310 for
    // the memory tail sample.
    double x = 10;
    for (codegen::ExchangeActivityKind kind :
         {codegen::ExchangeActivityKind::Send, codegen::ExchangeActivityKind::PartnerBusy,
          codegen::ExchangeActivityKind::Receive}) {
      const KindStyle style = style_of(kind);
      line(R"(<rect x="{:.0f}" y="44" width="12" height="9" fill="{}"/>)", x, style.colour);
      text(x + 16, 53, "start", "", style.name);
      x += 100;
    }
    // Uses the Send colour as its example; the tail class supplies the fading, and real tails keep
    // the colour of their own kind.
    line(R"(<rect class="tail" x="{:.0f}" y="44" width="12" height="9" fill="#2f6fd0"/>)", x);
    text(x + 16, 53, "start", "", "memory in use after the activity; send side above, receive side below");
  }

  // Every second row gets a faint background, so that rows can be followed.
  void stripes() {
    for (uint32_t row = 1; row < rows_; row += 2) {
      line(R"(<rect x="{:.0f}" y="{:.2f}" width="{:.0f}" height="{:.2f}" fill="#f5f5f5"/>)", kLabelWidth,
           kHeaderHeight + row_height_ * row, kPlotWidth, row_height_);
    }
  }

  void grid() {
    const uint64_t step = tick_step(span_);
    const double bottom = kHeaderHeight + plot_height_;
    // The counter has 64 bits so that adding the step cannot wrap when the span is close to the
    // 32-bit limit.
    for (uint64_t cycle = 0; cycle <= span_; cycle += step) {
      const double x = x_of(static_cast<uint32_t>(cycle));
      line(R"(<line class="grid" x1="{0:.2f}" y1="{1:.2f}" x2="{0:.2f}" y2="{2:.2f}"/>)", x, kHeaderHeight, bottom);
      text(x, bottom + 14, "middle", "", fmt::format("{}", cycle));
    }
    text(kLabelWidth + kPlotWidth, bottom + 26, "end", R"( class="label")",
         "cycles from the phase-entry synchronisation");
  }

  void rows() {
    const codegen::PhysicalExchangePhase& phase = subject_.run->phase;
    const double half = row_height_ / 2;
    // Rows below 6 pixels give up the gap, which would take too much of a half row. A 20 pixel row
    // gives slices 9 high, set in by 0.5; a 3 pixel row gives slices 1.5 high without a gap.
    const double gap = row_height_ >= 6 ? 1 : 0;
    // The counter is wider than the 16-bit tile numbers, so it can always step past the inclusive
    // last tile.
    for (uint32_t tile = subject_.tiles.first; tile <= subject_.tiles.last; ++tile) {
      const double top = row_top(tile);
      // Counted from the first drawn tile, so the top row has a label whatever the range.
      if ((tile - subject_.tiles.first) % label_every_ == 0) {
        text(kLabelWidth - 6, top + row_height_ / 2 + 4, "end", R"( class="label")",
             fmt::format("tile {} (physical {})", tile, subject_.physical[tile]));
      }
      const std::vector<codegen::ExchangeActivity>& activities = phase.activities[tile];
      // Tails first, so that the activities are drawn over them.
      for (int pass = 0; pass < 2; ++pass) {
        for (const codegen::ExchangeActivity& a : activities) {
          const bool tail = pass == 0;
          // Memory released by the end of the activity leaves no tail, and the test also keeps the
          // width from becoming negative.
          if (tail && a.memory_end <= a.end) continue;
          const bool receive = a.kind == codegen::ExchangeActivityKind::Receive;
          const double y = top + (receive ? half : 0) + gap / 2;
          slice(a, tile, tail ? a.end : a.start, tail ? a.memory_end : a.end, y, half - gap, tail);
        }
      }
    }
  }

  // Draws one interval of an activity. The caller chooses the cycles, so the same code serves the
  // activity itself and its tail.
  void slice(const codegen::ExchangeActivity& a, uint32_t tile, uint32_t from, uint32_t to, double y, double h,
             bool tail) {
    const KindStyle style = style_of(a.kind);
    const double x = x_of(from);
    // A slice below the minimum is widened to the right and its start stays exact. At a span of
    // 10000, 5 cycles would be 0.48 pixels and are drawn as 0.75.
    const double w = std::max(x_of(to) - x, kMinSliceWidth);
    // The element is left open here, because the tooltip has to be its child; the closing tag
    // follows the title below.
    fmt::format_to(std::back_inserter(out_),
                   R"(<rect class="{}" x="{:.2f}" y="{:.2f}" width="{:.2f}" height="{:.2f}" fill="{}">)",
                   tail ? "tail" : "activity", x, y, w, std::max(h, 0.5), style.colour);
    const std::string title =
        tail
            ? fmt::format("memory of {} #{} on tile {}: cycles {}..{}", style.name, a.transfer, tile, from, to)
            : fmt::format("{} #{} on tile {}: cycles {}..{}, memory until {}, {} words {}, address {}, {} destinations",
                          style.name, a.transfer, tile, a.start, a.end, a.memory_end, a.words,
                          a.width == snapshot::ExchangeItemWidth::Paired64 ? "Paired64" : "Word32",
                          address_text(a.address), a.destination_count);
    fmt::format_to(std::back_inserter(out_), "<title>{}</title></rect>\n", xml_escape(title));
  }

  // A dashed vertical line at `cycle`, labelled above the plot towards `anchor`
  // (the lower bound to the left, the horizon to the right, so that the two
  // labels do not cover each other).
  void marker(uint32_t cycle, std::string_view colour, std::string_view name, std::string_view anchor) {
    const double x = x_of(cycle);
    const double bottom = kHeaderHeight + plot_height_;
    line(R"(<line x1="{0:.2f}" y1="{1:.2f}" x2="{0:.2f}" y2="{2:.2f}" stroke="{3}" stroke-dasharray="4 3"/>)", x,
         kHeaderHeight - 4, bottom, colour);
    // The colour travels in the raw attribute argument, so the label matches its line.
    text(x, kHeaderHeight - 6, anchor, fmt::format(R"( fill="{}")", colour), fmt::format("{} {}", name, cycle));
  }

  // Both objects belong to svg_gantt, which keeps them alive while the chart renders.
  const TraceSubject& subject_;
  const TraceSummary& summary_;
  uint32_t rows_;
  double row_height_ = 0;
  uint32_t label_every_ = 1;
  uint32_t span_ = 1;
  double plot_height_ = 0;
  std::string out_;
};

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once and the output is not scanned again, so the ampersand
  // of an inserted entity is not escaped a second time. Bytes of multi-byte UTF-8 characters pass
  // through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string svg_gantt(const TraceSubject& subject) {
  // A named local, because the chart holds a reference to it until render returns.
  const TraceSummary summary = summarize_trace(subject);
  return SvgChart(subject, summary).render();
}

}  // namespace orvex::trace
