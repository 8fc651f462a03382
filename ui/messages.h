// Every message the system shows, by name: its text, its box style and what
// it is about. Code names a message; only this table knows its words, so
// that a front end can tell which file a message is about (the command
// line prints "TEXT: FILE") without reading the text back.
#pragma once

#include <functional>
#include <string>

#include "ui/box_style.h"

namespace varnock {

enum class Message {
  // Loading a delta file and its key frame.
  cannotOpenDeltaFile,
  errorReadingDeltaFile,
  invalidDeltaFile,
  keyFrameNotBitmap,  // "Invalid deltafile" in a plain box: the OKEY data is no BMP
  onlyEightBitDelta,
  cannotAllocateDib,
  cannotAllocateBitmap,
  pictureTooLarge,
  outOfMemory,
  deltaFileTooLarge,
  deltaFileReadError,
  // Writing a picture.
  errorOpeningOutputFile,
  errorWritingFileHeader,
  errorWritingInfoHeader,
  errorWritingColors,
  errorWritingImage,
  emptyPngPicture,
  pngUnavailable,
  // The run's settings and stream.
  pictureNameTooLong,
  deltaFileNameTooLong,
  nameTemplateTooLong,
  invalidNameTemplate,
  outputNameTooLong,
  unsupportedElementWidth,
  // Writing an animation.
  emptyAnimation,
  animationTooLarge,
  animationTooLong,
  animationFileTooLarge,
  errorEncodingAnimation,
  errorWritingAnimation,
  gifUnavailable,
  webpUnavailable,
  invalidTiming,
  // The library's frame reader.
  noSuchFrame,
  // The dialog and start-up.
  invalidNumericValue,
  confirmCancel,
  unknownArgument,
  readOnlyFileRefused,  // the open-file dialog names the file
  // What a file cut short lacks: said by a salvaging run, kept in batch's
  // record. Last, so that every message before keeps its number (the
  // library's statuses are these numbers).
  deltaFileCutShort,
};

// The last message of the table.
inline constexpr Message lastMessage = Message::deltaFileCutShort;

// What a message is about: the front ends that name files take the name
// from the run's settings.
enum class MessageSubject { none, deltaFile, picture, nameTemplate, animation };

struct MessageInfo {
  const char* text;
  BoxStyle style;
  MessageSubject subject;
};

const MessageInfo& messageInfo(Message message);
inline const char* messageText(Message message) { return messageInfo(message).text; }
// The enumerator's name: "invalidDeltaFile".
const char* messageName(Message message);

// Where a reader that holds no process-wide state reports its failures:
// the message's name and the cause (empty for none).
using MessageSink = std::function<void(Message message, const std::string& reason)>;

// The system's description of an errno value as a message's reason; empty for 0.
std::string systemReason(int error);

}  // namespace varnock
