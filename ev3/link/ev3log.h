#pragma once

#include <QLoggingCategory>

// The link's progress, its bricks and its failures: debug lines for each step, info lines for
// the bricks it sees and every connection, warnings for failures.
Q_DECLARE_LOGGING_CATEGORY(lcEv3Link)
