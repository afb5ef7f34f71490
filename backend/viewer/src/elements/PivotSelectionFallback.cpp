// Output selection, for builds that do not have it yet: nothing is excluded.
// The real definition, where present, overrides this weak one.
#include "document/FactoryData.h"

__attribute__((weak)) bool viewerFactory::Data::isExcluded(int16_t, const std::string&, const std::string&,
                                                           const std::string&) {
    return false;
}
