// Object-model utility functions (declared with the cells they work on).
#pragma once

#include "OmCellText.h"  // OmUtility::GetFirstNumber
