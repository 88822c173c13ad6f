#pragma once
// Creates the adapter of an encoder type; nullptr for the types without a coder.
#include <memory>

#include "codecs/adapter.h"

namespace tavo::codecs {

std::unique_ptr<Encoder> CreateEncoder(int type);
std::unique_ptr<Decoder> CreateDecoder(int type);

}  // namespace tavo::codecs
