#pragma once
// The tools' arguments as field tables: the key names the catalogue gives the model (shot_id,
// fade_in, start_image), over the records the tools fill. Decoded with json::DecodeWith; each field
// reads its value by the loose argument rules of tool.h, so nothing is refused for its type.
#include <tuple>

#include "studio/agent/tool.h"
#include "studio/core/json_fields.h"
#include "studio/generate/audio_generation.h"
#include "studio/generate/image_generation.h"
#include "studio/projects/media_library.h"
#include "studio/projects/project.h"
#include "studio/projects/project_store.h"

namespace studio::tools {

template <class T>
inline constexpr json::NotARecord inputFields{};

// A character or a set of update_bible.
template <>
inline constexpr auto inputFields<Character> = std::tuple{
    json::field("name", &Character::name, json::none, ReadText),
    json::field("description", &Character::description, json::none, ReadText),
    json::field("refs", &Character::refs, json::none, ReadStrs),
};

// upsert_shot, with the shot's ID apart ("id").
template <>
inline constexpr auto inputFields<Shot> = std::tuple{
    json::field("scene", &Shot::scene, json::none, ReadText),
    json::field("name", &Shot::name, json::none, ReadText),
    json::field("duration", &Shot::duration, json::none, ReadNum),
    json::field("prompt", &Shot::prompt, json::none, ReadText),
    json::field("start_image", &Shot::startImage, json::none, ReadText),
    json::field("engine", &Shot::engine, json::none, ReadText),
    json::field("seed", &Shot::seed, json::none, ReadWholeNum),
};

// One clip of set_timeline.
template <>
inline constexpr auto inputFields<TimelineClip> = std::tuple{
    json::field("shot_id", &TimelineClip::shotId, json::none, ReadText),
    json::field("path", &TimelineClip::path, json::none, ReadText),
    json::field("duration", &TimelineClip::duration, json::none, ReadNum),
    json::field("trim", &TimelineClip::trim, json::none, ReadNum),
    json::field("lang", &TimelineClip::lang, json::none, ReadText),
    json::field("alt", &TimelineClip::alt, json::none, ReadTextMap),
};

// One clip of set_audio.
template <>
inline constexpr auto inputFields<AudioClip> = std::tuple{
    json::field("kind", &AudioClip::kind, json::none, ReadText),
    json::field("path", &AudioClip::path, json::none, ReadText),
    json::field("at", &AudioClip::at, json::none, ReadNum),
    json::field("trim", &AudioClip::trim, json::none, ReadNum),
    json::field("length", &AudioClip::length, json::none, ReadNum),
    json::field("volume", &AudioClip::volume, json::none, ReadNum),
    json::field("fade_in", &AudioClip::fadeIn, json::none, ReadNum),
    json::field("fade_out", &AudioClip::fadeOut, json::none, ReadNum),
    json::field("lang", &AudioClip::lang, json::none, ReadText),
    json::field("subtitle", &AudioClip::subtitle, json::none, ReadText),
};

// list_media; the page size is the tool's own.
template <>
inline constexpr auto inputFields<MediaQuery> = std::tuple{
    json::field("folder", &MediaQuery::folder, json::none, ReadText),
    json::field("kind", &MediaQuery::kind, json::none, ReadText),
    json::field("query", &MediaQuery::q, json::none, ReadText),
    json::field("offset", &MediaQuery::offset, json::none, ReadWholeNum),
};

// generate_image.
template <>
inline constexpr auto inputFields<ImageParams> = std::tuple{
    json::field("prompt", &ImageParams::prompt, json::none, ReadText),
    json::field("refs", &ImageParams::refs, json::none, ReadStrs),
    json::field("engine", &ImageParams::engine, json::none, ReadText),
    json::field("fast", &ImageParams::fast, json::none, ReadFlag),
    json::field("name", &ImageParams::name, json::none, ReadText),
};

// generate_audio.
template <>
inline constexpr auto inputFields<AudioParams> = std::tuple{
    json::field("kind", &AudioParams::kind, json::none, ReadText),
    json::field("engine", &AudioParams::engine, json::none, ReadText),
    json::field("prompt", &AudioParams::prompt, json::none, ReadText),
    json::field("lyrics", &AudioParams::lyrics, json::none, ReadText),
    json::field("seconds", &AudioParams::seconds, json::none, ReadNum),
    json::field("name", &AudioParams::name, json::none, ReadText),
};

// create_project of the MCP bridge.
template <>
inline constexpr auto inputFields<CreateParams> = std::tuple{
    json::field("name", &CreateParams::name, json::none, ReadText),
    json::field("description", &CreateParams::description, json::none, ReadText),
    json::field("kind", &CreateParams::kind, json::none, ReadText),
    json::field("parent", &CreateParams::parent, json::none, ReadText),
    json::field("template", &CreateParams::tmpl, json::none, ReadText),
};

// The record an object of tool arguments gives; the readers refuse nothing, and a non-object
// gives the empty record.
template <class T>
T FromInput(const json::Value& in) {
    T out{};
    if (in.IsObject()) (void)json::DecodeWith(in, out, inputFields<T>);
    return out;
}

}  // namespace studio::tools
