// The channel the dictation threads talk over (core's unbounded channel, under the dictation names).
#pragma once

#include "core/channel.h"

namespace tovik::dictation {

using core::make_channel;
using core::Receiver;
using core::RecvStatus;
using core::Sender;

}  // namespace tovik::dictation
