#include "monitor/browser.hpp"
