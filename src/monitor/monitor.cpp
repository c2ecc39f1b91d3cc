#include "monitor/monitor.hpp"
