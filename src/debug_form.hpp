#pragma once
// The debug forms live in core, beside the other text forms that several libraries share.
#include "orvane/core/base/debug_form.hpp"
