#include "core/texts.h"

namespace core {

// Compiled once per executable; TAVRO_CHINESE selects the Chinese build.
#ifdef TAVRO_CHINESE
const Language BuildLanguage = Language::Chinese;
#else
const Language BuildLanguage = Language::English;
#endif

}  // namespace core
