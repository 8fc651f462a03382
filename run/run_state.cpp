#include "run/run_state.h"

#include "run/picture_pool.h"

namespace varnock {

RunState::RunState() : pictureBuffer(new char[pictureStreamBufferBytes]) {}
RunState::~RunState() = default;
RunState::RunState(RunState&&) noexcept = default;
RunState& RunState::operator=(RunState&&) noexcept = default;

}  // namespace varnock
