#include "cli/command_line_interface.h"

#include <cstdio>
#include <cstring>

#include "delta/process_state.h"

namespace varnock {
namespace {

// The file a message is about, so that a script's log says which one.
const std::string* subjectOf(const std::string& message) {
  static const char* const aboutOutput[] = {
      "Error opening output file", "Error writing file header", "Error writing info header",
      "Error writing colors",      "Error writing image",       "Output file name too long",
  };
  static const char* const aboutTemplate[] = {"Invalid name template", "Name template too long"};
  const RunSettings& settings = process.runSettings;
  for (const char* text : aboutOutput)
    if (message == text) return &settings.outputName;
  for (const char* text : aboutTemplate)
    if (message == text) return &settings.nameTemplate;
  if (message == "Picture name too long") return nullptr;
  return &settings.deltaPath;
}

}  // namespace

std::string CommandLineInterface::text(int control) {
  auto found = texts_.find(control);
  return found == texts_.end() ? std::string() : found->second;
}

void CommandLineInterface::setText(int control, const std::string& text) {
  texts_[control] = text;
  if (control != control::statusLine || quiet_) return;
  // The status line names each picture as its frame is decoded. The run
  // clears it right after writing the key frame, whose name it never
  // shows: that is the moment to name the key frame. The closing text adds
  // nothing to a log.
  const std::string& shown = text.empty() ? process.runSettings.outputName : text;
  if (!shown.empty() && text != "End of deconversion") std::fprintf(stderr, "%s\n", shown.c_str());
}

int CommandLineInterface::messageBox(const std::string& text, BoxStyle style) {
  const std::string* subject = subjectOf(text);
  if (subject && !subject->empty() && subject->size() < 1000)
    std::fprintf(stderr, "varnock-cli: %s: %s\n", text.c_str(), subject->c_str());
  else
    std::fprintf(stderr, "varnock-cli: %s\n", text.c_str());
  return style == BoxStyle::question ? answerNo : answerOk;
}

}  // namespace varnock
