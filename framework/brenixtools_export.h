#pragma once

#include <QtGlobal>

#ifdef BRENIXTOOLS_BUILDING
#define BRENIXTOOLS_EXPORT Q_DECL_EXPORT
#else
#define BRENIXTOOLS_EXPORT Q_DECL_IMPORT
#endif
