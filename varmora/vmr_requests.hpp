// The device setting requests live in vmr_io/ beside their implementation. This forwarder
// stays only until the last file that names the old place includes "vmr_io/vmr_requests.hpp".
#pragma once

#include "vmr_io/vmr_requests.hpp"
