// Group levels: the instances the walk passes, the instance of each row, the
// clean-up that lifts inner labels into empty outer ones, and the variables
// and values of the levels.
#include <unordered_map>
#include <unordered_set>

#include "generator/GeneratorState.h"

using vx::DimensionRecord;
using vx::GroupLevel;
using vx::GroupNode;
using GeneratorState = viewerTableGenerator::GeneratorState;

namespace {
// Marks a slot of a level's groupPositions cache that has not been looked up yet; a slot still
// holding it is asked of the layout again.
constexpr int32_t kUnknownPosition = INT32_MIN;
}

namespace {
// Builds the name of group level g of dimension p, e.g. p = 1, g = 2 gives "dimension1group2", and
// the label variable adds "Label". Names follow the index, so they must be rebuilt whenever levels
// are removed.
ChartString levelName(std::size_t p, std::size_t g) {
    ChartString n(u"dimension");
    n.appendInt(static_cast<long long>(p));
    n.append(u"group");
    n.appendInt(static_cast<long long>(g));
    return n;
}

// Writes a number the same way for a one-node level's relabel and for the "from" key of alt-text
// extensions, so both give a value the same text.
ChartString number16(double v) {
    ChartString s;
    s.appendDouble(v, 16);
    return s;
}

vx::CategoryLabelStyle styleOf(const GroupNode& n) {
    vx::CategoryLabelStyle s;
    s.format = n.format;
    s.footnotes = n.footnotes;
    s.textColor = n.textColor;
    s.backgroundColor = n.backgroundColor;
    s.bold = n.bold;
    // styled is 1 only for a colour or bold. A format or footnotes alone leave it 0, which lets a
    // plain dominant look go without a cell-property set.
    s.styled = (!n.textColor.empty() || !n.backgroundColor.empty() || n.bold) ? 1 : 0;
    return s;
}
}  // namespace

// Each node is allocated on its own and owned by groupNodes. The returned pointer therefore stays
// valid as the vector grows, and also after the node is dropped from a level's lists.
GroupNode* GeneratorState::newNode() {
    groupNodes.emplace_back(new GroupNode);
    return groupNodes.back().get();
}

// Called when the walk passes a group at depth g of dimension p. It makes sure levels 0 to g exist
// and records the group's label as a new node of level g. It also marks level g and every deeper
// level as fresh, so the next writeRowGroups call starts new instances there.
void GeneratorState::passGroup(DimensionRecord& d, std::size_t p, const OmDimensionNode& group, uint64_t g) {
    const uint32_t rowsWritten = variables.row();
    while (d.groupLevels.size() <= g) {
        GroupLevel level;
        level.name = levelName(p, d.groupLevels.size());
        level.labelName = level.name;
        level.labelName.append(u"Label");
        // A level created after rows were written still needs one rowNodes entry per row, so that
        // entry j of every level belongs to the same data row.
        if (rowsWritten > 0) {
            // Rows written before this depth existed share one blank instance.
            GroupNode* blank = newNode();
            blank->position = 0;
            level.nodes.push_back(blank);
            level.nodesByPosition[0] = blank;
            level.rowNodes.assign(rowsWritten, blank);
        }
        d.groupLevels.push_back(std::move(level));
    }
    // The visitor's result is read back from cellRecord, so it must be taken before another label
    // is visited.
    group.Label().Accept(*cellVisitor);
    const cellExportRecord& r = cellRecord;
    GroupNode* node = newNode();
    // A hidden group keeps no text or value, but it does keep its alt text and look, and it is
    // marked not visible.
    if (group.IsShown()) {
        node->text = r.text;
        if (r.isNumeric) {
            node->value = r.value;
            node->isNumeric = 1;
        }
    }
    node->altText = r.altText;
    node->footnotes = r.footnotes;
    node->format = r.format;
    node->bold = r.bold;
    node->textColor = r.textColor;
    node->backgroundColor = r.backgroundColor;
    node->visible = group.IsShown() ? 1 : 0;
    GroupLevel& level = d.groupLevels[g];
    level.nodes.push_back(node);
    level.justPassed = node;
    // Fresh and not inherited: the next row of this level may adopt justPassed as its instance.
    level.fresh = 1;
    level.inherited = 0;
    // Deeper levels become fresh and inherited: their next row must start a new, unlabelled
    // instance rather than continue the previous group's, and has no passed node to adopt.
    for (std::size_t k = g + 1; k < d.groupLevels.size(); ++k) {
        d.groupLevels[k].fresh = 1;
        d.groupLevels[k].inherited = 1;
    }
    d.groupDepth = g + 1;
}

// Appends one instance per level for the row being written, at category position d.position. Each
// instance either continues the last row's group, reuses the instance met before at that group
// position, or starts a new one.
void GeneratorState::writeRowGroups(DimensionRecord& d, std::size_t p) {
    for (std::size_t g = 0; g < d.groupLevels.size(); ++g) {
        GroupLevel& level = d.groupLevels[g];
        // The group position of each category position, looked up once.
        const std::size_t cp = d.position;
        if (cp >= level.groupPositions.size()) level.groupPositions.resize(cp + 1, kUnknownPosition);
        int32_t& known = level.groupPositions[cp];
        // For example, category position 5 whose level-0 group sits at position 2 stores 2 in
        // groupPositions[5], and later rows at category 5 skip the layout call.
        if (known == kUnknownPosition) known = layout.groupPosition(p, g, static_cast<int32_t>(d.position));
        const int32_t pos = known;
        // Most rows stay in the group of the row before: a position's
        // instance never changes once it is in the map.
        if (!level.fresh && level.lastInstance && pos == level.lastPosition) {
            level.rowNodes.push_back(level.lastInstance);
            continue;
        }
        auto it = level.nodesByPosition.find(pos);
        GroupNode* inst;
        // With no passed group, a position keeps one instance, and a new position gets an
        // unlabelled node.
        if (!level.fresh) {
            if (it != level.nodesByPosition.end()) {
                inst = it->second;
            } else {
                inst = newNode();
                inst->position = pos;
                level.nodes.push_back(inst);
                level.nodesByPosition.emplace(pos, inst);
            }
        } else {
            if (it != level.nodesByPosition.end()) {
                // The group was met before at this position: keep the first instance.
                if (!level.inherited && level.justPassed) {
                    if (!level.nodes.empty() && level.nodes.back() == level.justPassed) {
                        level.nodes.pop_back();
                    } else {
                        for (auto n = level.nodes.begin(); n != level.nodes.end(); ++n)
                            if (*n == level.justPassed) {
                                level.nodes.erase(n);
                                break;
                            }
                    }
                }
                inst = it->second;
            } else {
                // An inherited start, or one with no passed label, gets a blank node; otherwise
                // the node from passGroup becomes the instance of this position.
                if (level.inherited || !level.justPassed) {
                    inst = newNode();
                    level.nodes.push_back(inst);
                } else {
                    inst = level.justPassed;
                }
                inst->position = pos;
                level.nodesByPosition.emplace(pos, inst);
            }
            // Only the first row after a pass sees the level as fresh.
            level.fresh = 0;
            level.justPassed = nullptr;
        }
        level.lastPosition = pos;
        level.lastInstance = inst;
        level.rowNodes.push_back(inst);
    }
}

// For each dimension, drops levels with no visible node, then lifts inner labels into rows where
// the outer level is hidden or has no text. Inner levels left with nothing visible are removed,
// and the remaining levels are renamed.
void GeneratorState::cleanUpGroups() {
    for (std::size_t p = 0; p < dimensions.size(); ++p) {
        std::vector<GroupLevel>& levels = dimensions[p].groupLevels;
        auto anyVisible = [](const GroupLevel& l) {
            for (const GroupNode* n : l.nodes)
                if (n->visible) return true;
            return false;
        };
        // Walking downward means erase only shifts levels already checked.
        for (std::size_t g = levels.size(); g-- > 0;)
            if (!anyVisible(levels[g])) levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(g));

        // Each pass compares neighbouring levels. another is set when a row has neither outer nor
        // inner text, so a later pass, after inner levels were removed, may pair that row with a
        // deeper level. At most four passes run.
        for (int pass = 0; pass < 4 && levels.size() > 1; ++pass) {
            bool another = false;
            std::size_t outer = 0, inner = 1;
            while (inner < levels.size()) {
                // o and i are taken afresh each round because erasing a level moves the ones
                // behind it.
                GroupLevel& o = levels[outer];
                GroupLevel& i = levels[inner];
                std::unordered_map<int32_t, GroupNode*>
                    copies;  // inner position -> its copy in the outer level
                std::unordered_set<GroupNode*> lifted;
                std::size_t rows = std::min(o.rowNodes.size(), i.rowNodes.size());
                for (std::size_t j = 0; j < rows; ++j) {
                    GroupNode* on = o.rowNodes[j];
                    GroupNode* in = i.rowNodes[j];
                    if (on->visible && !on->text.empty()) continue;
                    if (!in->visible || in->text.empty()) {
                        another = true;
                        continue;
                    }
                    // All rows of one inner instance share one copy in the outer level, so a group
                    // spanning rows 3 to 5 is lifted once.
                    auto c = copies.find(in->position);
                    if (c == copies.end()) {
                        GroupNode* copy = newNode();
                        *copy = *in;
                        // The copy's offset is its first row divided by a million, e.g. row 3
                        // gives 0.000003.
                        copy->offset = static_cast<double>(j) / 1000000.0;
                        o.nodes.push_back(copy);
                        c = copies.emplace(in->position, copy).first;
                    }
                    o.rowNodes[j] = c->second;
                    lifted.insert(in);
                }
                // Clearing only after the loop keeps every row of an instance liftable; the lifted
                // instances then vanish from the inner level.
                for (GroupNode* n : lifted) {
                    n->visible = 0;
                    n->text.clear();
                }
                // With no visible node left, the inner level goes and the same outer level meets
                // the next one; otherwise the pair moves down by one.
                if (!anyVisible(i)) {
                    levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(inner));
                } else {
                    outer = inner;
                    ++inner;
                }
            }
            if (!another) break;
        }
        // Levels keep consecutive numbers after removals.
        for (std::size_t g = 0; g < levels.size(); ++g) {
            levels[g].name = levelName(p, g);
            levels[g].labelName = levels[g].name;
            levels[g].labelName.append(u"Label");
        }
    }
}

// Builds one visualization variable for each level that has nodes, and collects each visible
// node's alt text and look. level.variable is set here for the category formats to use.
void GeneratorState::groupVariables() {
    for (DimensionRecord& d : dimensions)
        for (GroupLevel& level : d.groupLevels) {
            if (level.nodes.empty()) continue;
            const bool single = level.nodes.size() < 2;
            // A one-node level needs no data: it is a derived constant 0, relabelled to the node's
            // number or text.
            if (single) {
                const GroupNode& only = *level.nodes.front();
                ViZDerivedVariable& v = visualization->addDerivedVariable(level.name);
                v.setCategorical();
                v.setValue(ChartString(u"constant(0)"));
                v.addFormat().addRelabel(ChartString(u"0"),
                                         only.isNumeric ? number16(only.value) : only.text);
                level.variable = &v;
            } else {
                ViZSourceVariable& v =
                    vx::addSourceVariable(*visualization, *variables.userSource(), level.name);
                ViZSourceVariable& labels =
                    vx::addSourceVariable(*visualization, *variables.userSource(), level.labelName);
                // Label texts such as "10" stay strings.
                labels.addFormat().setTryStringsAsNumbers(false);
                v.setLabelVariable(labels);
                v.addFormat();  // its content comes with the category label formats
                level.variable = &v;
            }
            for (const GroupNode* n : level.nodes) {
                if (!n->visible) continue;
                // A one-node level's only value is the constant 0, so its alt-text key and style
                // position use 0 as well.
                double value = single ? 0.0 : n->number();
                if (!n->altText.empty()) {
                    ViZExtension& e = level.variable->addExtension();
                    e.setAttribute(ViZUni::_from, single ? ChartString(u"0") : number16(value));
                    e.setAttribute(ChartString(u"helpId"), n->altText);
                }
                vx::CategoryLabelStyle look = styleOf(*n);
                level.positionsByStyle[look].push_back(value);
                level.styles.insert(look);
            }
        }
}

// Writes data only for levels of two or more nodes, since one-node levels are derived constants.
// For each row j of rowNodes it stores the instance's number and its label, as a number or as
// text.
void GeneratorState::groupValues() {
    const std::string& source = variables.sourceName();
    for (DimensionRecord& d : dimensions)
        for (GroupLevel& level : d.groupLevels) {
            if (level.nodes.size() < 2) continue;
            VarDataProcessor::_varinfo values, labels;
            // These names must match those groupVariables gave the source variables, so both must
            // run on the same level list.
            dataProcessor->AddVariable(source, level.name.toUTF8(), values);
            dataProcessor->AddVariable(source, level.labelName.toUTF8(), labels);
            std::unordered_map<const GroupNode*, std::string> texts;
            for (std::size_t j = 0; j < level.rowNodes.size(); ++j) {
                const GroupNode* n = level.rowNodes[j];
                uint32_t row = static_cast<uint32_t>(j);
                dataProcessor->SetVariableValue(values, row, n->number());
                if (n->isNumeric) {
                    dataProcessor->SetVariableValue(labels, row, n->value);
                } else {
                    // One node covers many rows, so its text is converted to UTF-8 once and
                    // reused.
                    auto t = texts.find(n);
                    if (t == texts.end()) t = texts.emplace(n, n->text.toUTF8()).first;
                    dataProcessor->SetStringVariableValue(labels, row, t->second);
                }
            }
        }
}
