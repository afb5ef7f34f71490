// The end-of-procedure work on the pending element lists: tables in order of
// size, then tree images and model payloads.
#pragma once

#include "document/FactoryData.h"

namespace vx {

// Finishes and sends every pending table, smallest first, hidden ones last.
// Returns false when finishing had to stop (a table failed); trees and
// models are then left unsent.
bool finishTables(viewerFactory::Data& d);

// Sends the tree images (when a tree format is set) and the model payloads,
// each list from the last element added to the first.
void finishTreesAndModels(viewerFactory::Data& d);

}  // namespace vx
