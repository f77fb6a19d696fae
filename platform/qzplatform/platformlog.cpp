#include "platformlog.h"

Q_LOGGING_CATEGORY(lcServer, "platform.server")
Q_LOGGING_CATEGORY(lcHost, "platform.host")
Q_LOGGING_CATEGORY(lcFlow, "platform.flow")
