#include "TableMeasure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Markers.h"

namespace vxlayout {
namespace {

// Markers are drawn raised at this share of the text's size (Painter::lay).
constexpr double kMarkerScale = 0.7;

std::string cutText(const std::string& s, std::size_t maxChars) {
    if (s.size() <= maxChars) return s;
    std::size_t end = maxChars;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end) + "\xE2\x80\xA6";
}

struct Span {
    std::size_t from = 0, to = 0;
    double narrowest = 0, natural = 0;
};

}  // namespace

TableMeasurer::TableMeasurer(vxdraw::Painter& painter, FontOf fontOf, std::size_t sampleRows,
                             std::size_t maxChars)
    : painter_(painter), fontOf_(std::move(fontOf)), sampleRows_(sampleRows), maxChars_(maxChars) {}

TableMeasure TableMeasurer::measure(const TableLayout& t) const {
    const std::size_t labels = t.rowLabelColumns(), n = labels + t.columns();
    TableMeasure m;
    m.columns.assign(n, ColumnNeeds());
    m.cuts.assign(n + 1, 0);
    std::vector<double> textNarrow(n, 0), textNatural(n, 0);
    std::vector<Span> spans;

    auto take = [&](std::size_t c, const Cell& cell, bool header) {
        if (cell.covered || cell.below) return;
        const vxdraw::Font f = fontOf_(cell);
        const std::string text = cutText(cell.text, maxChars_);
        const std::string marks = markerText(cell.refs, cell.markers);
        if (cell.numeric && !header) {
            // Numbers are drawn whole, on their decimal point; their markers
            // stand in the column's gutter beside them.
            // Measured as it is drawn: from shaped glyphs where the text allows.
            double point = 0, width = 0;
            vxdraw::Painter::PlainRun run;
            if (painter_.layPlain(text, f, run)) {
                point = run.xAt(cell.decimalAt);
                width = run.width;
            } else {
                vxdraw::TextBox box = painter_.lay(text, f);
                point = box.xAt(cell.decimalAt);
                width = box.width();
            }
            ColumnNeeds& need = m.columns[c];
            need.beforePoint = std::max(need.beforePoint, point);
            need.fromPoint = std::max(need.fromPoint, width - point);
            if (!marks.empty()) {
                vxdraw::Font small = f;
                small.size *= kMarkerScale;
                need.gutter = std::max(need.gutter, painter_.widths(marks, small).natural + 0.5);
            }
            return;
        }
        // A text's markers follow its last word.
        vxdraw::TextWidths w = painter_.widths(marks.empty() ? text : text + marks, f);
        const int span = std::max(1, cell.colSpan);
        if (span > 1 || (header && cell.role == Cell::Role::Corner)) {
            Span s;
            s.from = c;
            s.to = std::min(n, c + static_cast<std::size_t>(span));
            if (cell.role == Cell::Role::Corner) s.to = std::max(s.to, std::min(n, labels));
            s.narrowest = w.narrowest;
            s.natural = w.natural;
            if (s.to > s.from) spans.push_back(s);
            return;
        }
        textNarrow[c] = std::max(textNarrow[c], w.narrowest);
        textNatural[c] = std::max(textNatural[c], w.natural);
    };

    for (std::size_t h = 0; h < t.headerRows(); ++h) {
        const auto& row = t.headerRow(h);
        for (std::size_t c = 0; c < n && c < row.size(); ++c) {
            take(c, row[c], true);
            const Cell& cell = row[c];
            // A header over every data column is cut by any block: no cut counts for it.
            if (c > labels && cell.covered && !cell.below && cell.spanStart < c && cell.spanStart < row.size() &&
                static_cast<std::size_t>(std::max(1, row[cell.spanStart].colSpan)) < t.columns())
                ++m.cuts[c];
        }
    }
    std::vector<Cell> cells;
    for (std::size_t r = 0; r < t.rows() && r < sampleRows_; ++r) {
        t.bodyRow(r, cells);
        for (std::size_t c = 0; c < n && c < cells.size(); ++c) take(c, cells[c], false);
    }
    for (std::size_t c = 0; c < n; ++c) {
        ColumnNeeds& need = m.columns[c];
        const double number = need.beforePoint + need.fromPoint;
        need.narrowest = std::max(textNarrow[c], number + need.gutter);
        need.natural = std::max({textNatural[c], number + need.gutter, need.narrowest});
        // The gutter is kept apart from the number so that the plan can place
        // the decimal point; the text widths above already hold it.
        need.narrowest -= need.gutter;
        need.natural -= need.gutter;
    }
    // A spanning header is as wide as the columns under it; when those are
    // narrower than its text, each gets an equal share of what is missing.
    for (const Span& s : spans) {
        double narrow = 0, natural = 0;
        for (std::size_t c = s.from; c < s.to; ++c) {
            narrow += m.columns[c].narrowest + m.columns[c].gutter;
            natural += m.columns[c].natural + m.columns[c].gutter;
        }
        const double k = static_cast<double>(s.to - s.from);
        if (s.narrowest > narrow)
            for (std::size_t c = s.from; c < s.to; ++c) m.columns[c].narrowest += (s.narrowest - narrow) / k;
        if (s.natural > natural)
            for (std::size_t c = s.from; c < s.to; ++c) m.columns[c].natural += (s.natural - natural) / k;
    }
    for (ColumnNeeds& need : m.columns) need.natural = std::max(need.natural, need.narrowest);
    return m;
}

namespace {

struct Widths {
    const TableMeasure& m;
    const PlanFrame& f;
    double scale;
    double narrow(std::size_t c) const {
        return (m.columns[c].narrowest + m.columns[c].gutter) * scale + 2 * f.pad + f.rule;
    }
    double natural(std::size_t c) const {
        return (m.columns[c].natural + m.columns[c].gutter) * scale + 2 * f.pad + f.rule;
    }
    double narrowSum(std::size_t from, std::size_t to) const {
        double s = 0;
        for (std::size_t c = from; c < to; ++c) s += narrow(c);
        return s;
    }
    double naturalSum(std::size_t from, std::size_t to) const {
        double s = 0;
        for (std::size_t c = from; c < to; ++c) s += natural(c);
        return s;
    }
    // Widths of columns [from, to) in `room`: natural when they fit, else the
    // narrowest plus a share of the rest in proportion to what each lacks.
    void fit(std::size_t from, std::size_t to, double room, std::vector<double>& out) const {
        const double lo = narrowSum(from, to), hi = naturalSum(from, to);
        const double share = hi <= room ? 1.0 : hi > lo && room > lo ? (room - lo) / (hi - lo) : 0.0;
        for (std::size_t c = from; c < to; ++c) out[c] = narrow(c) + share * (natural(c) - narrow(c));
    }
    // The type scale at which the narrowest widths of [from, to) fill room.
    double scaleToFit(std::size_t from, std::size_t to, double room) const {
        double text = 0, fixed = 0;
        for (std::size_t c = from; c < to; ++c) {
            text += m.columns[c].narrowest + m.columns[c].gutter;
            fixed += 2 * f.pad + f.rule;
        }
        if (text <= 0) return 1;
        return (room - fixed) / text * 0.995;  // a little room for rounding
    }
};

// Blocks of data columns for a page `room` wide: the row labels first take
// their share, then a partition of the data columns that costs least. A
// block costs 1, a cut through a spanning header as much for each header row it cuts,
// and an unfilled block a little (the square of its empty share, times 0.1),
// so that blocks are as few as fit, cut between header groups where they
// can, and even in width.
double blocksFor(const TableLayout& t, const TableMeasure& m, const PlanFrame& f, double room, ColumnPlan& plan) {
    const std::size_t labels = t.rowLabelColumns(), n = labels + t.columns();
    Widths w{m, f, 1.0};
    plan.width.assign(n, 0);
    plan.blocks.clear();
    const double labelNarrow = w.narrowSum(0, labels), labelNatural = w.naturalSum(0, labels);
    double labelRoom = std::min(labelNatural, std::max(labelNarrow, 0.4 * room));
    labelRoom = std::min(labelRoom, 0.6 * room);
    w.fit(0, labels, labelRoom, plan.width);
    double used = 0;
    for (std::size_t c = 0; c < labels; ++c) used += plan.width[c];
    if (used > 0.6 * room)  // labels that cannot fit in their share wrap inside it
        for (std::size_t c = 0; c < labels; ++c) plan.width[c] *= 0.6 * room / used;
    double labelsW = 0;
    for (std::size_t c = 0; c < labels; ++c) labelsW += plan.width[c];
    const double avail = std::max(1.0, room - labelsW);
    if (n == labels) {
        plan.blocks.emplace_back(labels, labels);
        return 1;
    }
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best(n + 1, inf);
    std::vector<std::size_t> from(n + 1, labels);
    best[labels] = 0;
    for (std::size_t i = labels + 1; i <= n; ++i) {
        double width = 0;
        for (std::size_t j = i; j-- > labels;) {
            width += w.narrow(j);
            if (width > avail && j + 1 < i) break;
            if (best[j] == inf) continue;
            const double empty = std::max(0.0, (avail - width) / avail);
            const double cost = best[j] + 1 + (j > labels ? 1.0 * m.cuts[j] : 0) + 0.1 * empty * empty;
            if (cost < best[i]) best[i] = cost, from[i] = j;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t i = n; i > labels; i = from[i]) blocks.emplace_back(from[i], i);
    std::reverse(blocks.begin(), blocks.end());
    for (const auto& b : blocks) w.fit(b.first, b.second, avail, plan.width);
    plan.blocks = std::move(blocks);
    return best[n];
}

}  // namespace

double ColumnPlan::pointFromRight(const TableMeasure& m, std::size_t c, const PlanFrame& f) const {
    return (m.columns[c].gutter + m.columns[c].fromPoint) * scale + f.pad;
}

ColumnPlan planColumns(const TableLayout& t, const TableMeasure& m, const PlanFrame& frame) {
    const std::size_t labels = t.rowLabelColumns(), n = labels + t.columns();
    ColumnPlan plan;
    plan.width.assign(n, 0);
    // One block on one page, turned or not, at full size or smaller.
    struct Try {
        double room;
        bool landscape;
    };
    std::vector<Try> tries{{frame.portrait, false}};
    if (frame.landscape > frame.portrait) tries.push_back({frame.landscape, true});
    for (const Try& tr : tries) {
        Widths full{m, frame, 1.0};
        double scale = 1;
        if (full.narrowSum(0, n) > tr.room) {
            scale = std::min(1.0, full.scaleToFit(0, n, tr.room));
            if (scale < frame.minScale) continue;
        }
        Widths w{m, frame, scale};
        w.fit(0, n, tr.room, plan.width);
        plan.scale = scale;
        plan.landscape = tr.landscape;
        plan.blocks.emplace_back(labels, n);
        return plan;
    }
    // Blocks of columns, on the orientation that needs the fewer (upright when equal).
    ColumnPlan upright, turned;
    const double uprightCost = blocksFor(t, m, frame, frame.portrait, upright);
    if (frame.landscape > frame.portrait) {
        const double turnedCost = blocksFor(t, m, frame, frame.landscape, turned) + 0.3;
        if (turnedCost < uprightCost) {
            turned.landscape = true;
            return turned;
        }
    }
    return upright;
}

}  // namespace vxlayout
