#include "ui/messages.h"

#include <array>

namespace varnock {
namespace {

using enum MessageSubject;
constexpr BoxStyle error = BoxStyle::error;
constexpr BoxStyle plain = BoxStyle::plain;

struct Entry {
  Message message;
  MessageInfo info;
};

// In the order of the enum, which messageInfo checks at compile time.
constexpr Entry table[] = {
    {Message::cannotOpenDeltaFile, {"Cannot open deltafile", error, deltaFile}},
    {Message::errorReadingDeltaFile, {"Error reading deltafile", error, deltaFile}},
    {Message::invalidDeltaFile, {"Invalid deltafile", error, deltaFile}},
    {Message::keyFrameNotBitmap, {"Invalid deltafile", plain, deltaFile}},
    {Message::onlyEightBitDelta, {"Currently only 8 bit delta supported", error, deltaFile}},
    {Message::cannotAllocateDib, {"Cannot allocate DIB", plain, deltaFile}},
    {Message::cannotAllocateBitmap, {"Cannot allocate bitmap", plain, deltaFile}},
    {Message::pictureTooLarge, {"Picture too large", error, deltaFile}},
    {Message::outOfMemory, {"Out of memory", error, deltaFile}},
    {Message::deltaFileTooLarge, {"Deltafile too large", error, deltaFile}},
    {Message::deltaFileReadError, {"Deltafile read error", error, deltaFile}},
    {Message::errorOpeningOutputFile, {"Error opening output file", error, picture}},
    {Message::errorWritingFileHeader, {"Error writing file header", error, picture}},
    {Message::errorWritingInfoHeader, {"Error writing info header", error, picture}},
    {Message::errorWritingColors, {"Error writing colors", error, picture}},
    {Message::errorWritingImage, {"Error writing image", error, picture}},
    {Message::emptyPngPicture,
     {"A PNG picture cannot be empty: the key frame has no rows", error, deltaFile}},
    {Message::pngUnavailable, {"PNG pictures are not available in this build", error, none}},
    {Message::pictureNameTooLong, {"Picture name too long", error, none}},
    {Message::deltaFileNameTooLong, {"Deltafile name too long", error, deltaFile}},
    {Message::nameTemplateTooLong, {"Name template too long", error, nameTemplate}},
    {Message::invalidNameTemplate, {"Invalid name template", error, nameTemplate}},
    {Message::outputNameTooLong, {"Output file name too long", error, picture}},
    {Message::unsupportedElementWidth, {"Unsupported delta element width", error, deltaFile}},
    {Message::emptyAnimation,
     {"An animation cannot be empty: the key frame has no rows", error, deltaFile}},
    {Message::animationTooLarge, {"Animation too large", error, animation}},
    {Message::animationTooLong, {"Animation too long", error, animation}},
    {Message::animationFileTooLarge, {"Animation file too large", error, animation}},
    {Message::errorEncodingAnimation, {"Error encoding animation", error, animation}},
    {Message::errorWritingAnimation, {"Error writing animation", error, animation}},
    {Message::gifUnavailable, {"GIF animations are not available in this build", error, none}},
    {Message::webpUnavailable, {"WebP animations are not available in this build", error, none}},
    {Message::invalidTiming, {"No such timing", error, none}},
    {Message::invalidNumericValue, {"Invalid numeric value", error, none}},
    {Message::confirmCancel,
     {"Are you sure you want to cancel the deconversion?", BoxStyle::question, none}},
    {Message::unknownArgument, {"Unknown argument", error, none}},
    {Message::readOnlyFileRefused, {"File is read-only: choose another file", error, none}},
};

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < std::size(table); ++i)
    if (static_cast<std::size_t>(table[i].message) != i) return false;
  return static_cast<std::size_t>(Message::readOnlyFileRefused) + 1 == std::size(table);
}
static_assert(inEnumOrder(), "one entry per message, in the order of the enum");

}  // namespace

const MessageInfo& messageInfo(Message message) {
  return table[static_cast<std::size_t>(message)].info;
}

}  // namespace varnock
