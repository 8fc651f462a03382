/*
 * Turns a message's number into the words, box style and subject that front ends show. One
 * constant table holds a row per message, and a message's enumerator value is its row index, so a
 * lookup is a plain array access with no search. That works only while rows and enumerators stand
 * in the same order, which a compile-time check enforces. A separate helper turns an errno value
 * into the reason text that can go with a message.
 */
#include "ui/messages.h"

#include <cstring>

#include <array>

namespace varnock {
namespace {

using enum MessageSubject;
// Short names for the rows below; the one question, confirmCancel, spells out its style.
constexpr BoxStyle error = BoxStyle::error;
constexpr BoxStyle plain = BoxStyle::plain;

// The macro and the rows fill these fields by position, so their order here must match both.
struct Entry {
  Message message;
  // Tells rows apart where the text cannot: invalidDeltaFile and keyFrameNotBitmap both read
  // "Invalid deltafile".
  const char* name;  // the enumerator's, for callers that name messages in text
  MessageInfo info;
};

// Fills the first two fields from one word, so the name cannot drift from the enumerator:
// noSuchFrame gives Message::noSuchFrame, "noSuchFrame".
#define VARNOCK_MESSAGE(name) Message::name, #name

// In the order of the enum, which messageInfo checks at compile time.
constexpr Entry table[] = {
    {VARNOCK_MESSAGE(cannotOpenDeltaFile), {"Cannot open deltafile", error, deltaFile}},
    {VARNOCK_MESSAGE(errorReadingDeltaFile), {"Error reading deltafile", error, deltaFile}},
    {VARNOCK_MESSAGE(invalidDeltaFile), {"Invalid deltafile", error, deltaFile}},
    {VARNOCK_MESSAGE(keyFrameNotBitmap), {"Invalid deltafile", plain, deltaFile}},
    {VARNOCK_MESSAGE(onlyEightBitDelta),
     {"Currently only 8 bit delta supported", error, deltaFile}},
    {VARNOCK_MESSAGE(cannotAllocateDib), {"Cannot allocate DIB", plain, deltaFile}},
    {VARNOCK_MESSAGE(cannotAllocateBitmap), {"Cannot allocate bitmap", plain, deltaFile}},
    {VARNOCK_MESSAGE(pictureTooLarge), {"Picture too large", error, deltaFile}},
    {VARNOCK_MESSAGE(outOfMemory), {"Out of memory", error, deltaFile}},
    {VARNOCK_MESSAGE(deltaFileTooLarge), {"Deltafile too large", error, deltaFile}},
    {VARNOCK_MESSAGE(deltaFileReadError), {"Deltafile read error", error, deltaFile}},
    {VARNOCK_MESSAGE(errorOpeningOutputFile), {"Error opening output file", error, picture}},
    {VARNOCK_MESSAGE(errorWritingFileHeader), {"Error writing file header", error, picture}},
    {VARNOCK_MESSAGE(errorWritingInfoHeader), {"Error writing info header", error, picture}},
    {VARNOCK_MESSAGE(errorWritingColors), {"Error writing colors", error, picture}},
    {VARNOCK_MESSAGE(errorWritingImage), {"Error writing image", error, picture}},
    {VARNOCK_MESSAGE(emptyPngPicture),
     {"A PNG picture cannot be empty: the key frame has no rows", error, deltaFile}},
    {VARNOCK_MESSAGE(pngUnavailable),
     {"PNG pictures are not available in this build", error, none}},
    {VARNOCK_MESSAGE(pictureNameTooLong), {"Picture name too long", error, none}},
    {VARNOCK_MESSAGE(deltaFileNameTooLong), {"Deltafile name too long", error, deltaFile}},
    {VARNOCK_MESSAGE(nameTemplateTooLong), {"Name template too long", error, nameTemplate}},
    {VARNOCK_MESSAGE(invalidNameTemplate), {"Invalid name template", error, nameTemplate}},
    {VARNOCK_MESSAGE(outputNameTooLong), {"Output file name too long", error, picture}},
    {VARNOCK_MESSAGE(unsupportedElementWidth),
     {"Unsupported delta element width", error, deltaFile}},
    {VARNOCK_MESSAGE(emptyAnimation),
     {"An animation cannot be empty: the key frame has no rows", error, deltaFile}},
    {VARNOCK_MESSAGE(animationTooLarge), {"Animation too large", error, animation}},
    {VARNOCK_MESSAGE(animationTooLong), {"Animation too long", error, animation}},
    {VARNOCK_MESSAGE(animationFileTooLarge), {"Animation file too large", error, animation}},
    {VARNOCK_MESSAGE(errorEncodingAnimation), {"Error encoding animation", error, animation}},
    {VARNOCK_MESSAGE(errorWritingAnimation), {"Error writing animation", error, animation}},
    {VARNOCK_MESSAGE(gifUnavailable),
     {"GIF animations are not available in this build", error, none}},
    {VARNOCK_MESSAGE(webpUnavailable),
     {"WebP animations are not available in this build", error, none}},
    {VARNOCK_MESSAGE(invalidTiming), {"No such timing", error, none}},
    {VARNOCK_MESSAGE(noSuchFrame), {"No such frame", error, none}},
    {VARNOCK_MESSAGE(invalidNumericValue), {"Invalid numeric value", error, none}},
    {VARNOCK_MESSAGE(confirmCancel),
     {"Are you sure you want to cancel the deconversion?", BoxStyle::question, none}},
    {VARNOCK_MESSAGE(unknownArgument), {"Unknown argument", error, none}},
    {VARNOCK_MESSAGE(readOnlyFileRefused), {"File is read-only: choose another file", error, none}},
    {VARNOCK_MESSAGE(deltaFileCutShort), {"Deltafile cut short", error, deltaFile}},
};

// Row i must hold the enumerator of value i, so a swapped, doubled or skipped row fails at the
// first index that differs.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < std::size(table); ++i)
    if (static_cast<std::size_t>(table[i].message) != i) return false;
  // The loop cannot notice rows left off the end; the count can: deltaFileCutShort is 38, so 39
  // rows are needed. lastMessage must move along when an enumerator is added after it.
  return static_cast<std::size_t>(lastMessage) + 1 == std::size(table);
}
static_assert(inEnumOrder(), "one entry per message, in the order of the enum");

}  // namespace

// The reference points into the constant table and stays valid for the whole run. The argument
// must be a real enumerator, since its value is used directly as the index.
const MessageInfo& messageInfo(Message message) {
  return table[static_cast<std::size_t>(message)].info;
}

const char* messageName(Message message) { return table[static_cast<std::size_t>(message)].name; }

// The result is a std::string copy, because a later strerror call may overwrite the text it
// returned before. Here the parameter hides the box style named error.
std::string systemReason(int error) { return error ? std::strerror(error) : std::string(); }

}  // namespace varnock
