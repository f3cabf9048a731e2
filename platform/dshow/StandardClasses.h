// Registration of the engine's own classes (filter graph manager, standard
// filters, system device enumerator, system clock) with the class registry.
#pragma once

#include "platform/dshow/ClassRegistry.h"

// Called once by the class registry while it is created.
void RegisterStandardClasses(const std::function<void(REFCLSID, ClassFactory)>& add);
