#pragma once
// Shaping a raw transcript for its destination: snippets, fillers, spoken corrections,
// replacements, punctuation spacing and the rules of the destination's class.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dictation/dictionary.h"

namespace halvo::dictation {

enum class DestinationClass : std::uint8_t { Terminal, CodeEditor, Chat, Writing };

DestinationClass classify_destination(const std::optional<std::string>& destination);

std::optional<std::size_t> find_phrase(std::u32string_view text, std::u32string_view phrase, std::size_t start);
std::string capitalize_first(std::string_view text);
std::string remove_fillers(std::string_view text);
std::string apply_corrections(std::string_view text);
std::string apply_replacements(std::string_view text, const Dictionary& dictionary);
std::string normalize_punctuation(std::string_view text);
std::string finish_for_destination(std::string_view text, DestinationClass destination);

// Steps 2 to 8 of the pipeline: the locally shaped text.
std::string shape_transcript(std::string_view transcript, DestinationClass destination, const Dictionary& dictionary);

// The whole pipeline, clean-up by the local model included; never fails. Blocking: not for the
// interface thread.
std::string prepare_dictation(std::string_view transcript, const std::optional<std::string>& destination);

}  // namespace halvo::dictation

// The names the pipeline's callers know it by.
namespace halvo::voice_core {
using dictation::classify_destination;
using dictation::DestinationClass;
using dictation::prepare_dictation;
}  // namespace halvo::voice_core
