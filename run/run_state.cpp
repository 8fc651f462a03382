/*
 * Defines RunState's special members where PicturePool is complete, as its unique_ptr needs, and
 * picks the name a message is about.
 */
#include "run/run_state.h"

#include "run/picture_pool.h"

namespace varnock {

RunState::RunState() : pictureBuffer(new char[pictureStreamBufferBytes]) {}
// Reverse member order ends the pool before deltaStream goes.
RunState::~RunState() = default;
RunState::RunState(RunState&&) noexcept = default;
RunState& RunState::operator=(RunState&&) noexcept = default;

// The result points into `run`, so it must not outlive it.
const std::string* messageSubject(const RunState& run, Message message) {
  const RunSettings& settings = run.runSettings;
  switch (messageInfo(message).subject) {
    case MessageSubject::deltaFile:
      return &settings.deltaPath;
    case MessageSubject::picture:
      return &settings.outputName;
    case MessageSubject::nameTemplate:
      return &settings.nameTemplate;
    case MessageSubject::animation:
    case MessageSubject::none:
      break;
  }
  return nullptr;
}

}  // namespace varnock
