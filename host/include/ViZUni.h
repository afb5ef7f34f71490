// Visualization library: identifier constants.
//
// The constants are the words the description uses for its element kinds;
// callers concatenate them into ids ("interval" + "Style").
#pragma once

namespace ViZUni {
extern const char16_t* const _graph;
extern const char16_t* const _coordinates;
extern const char16_t* const _interval;
extern const char16_t* const _style;
extern const char16_t* const _labeling;
extern const char16_t* const _faceting;
extern const char16_t* const _facetLevel;
extern const char16_t* const _axis;
extern const char16_t* const _majorTicks;
extern const char16_t* const _label;
extern const char16_t* const _labelFrame;
extern const char16_t* const _text;
extern const char16_t* const _from;
extern const char16_t* const _true;
extern const char16_t* const _false;
}  // namespace ViZUni
