/*
 * Keeps one actor per thread; a scope swaps its own in and its destructor restores the saved one,
 * so nested scopes must end innermost first.
 */
#include "studio/core/change_actor.h"

#include <utility>

namespace studio {
namespace {

thread_local ChangeActor current;

}  // namespace

const ChangeActor& CurrentActor() { return current; }

ActorScope::ActorScope(ChangeActor actor) : previous_(std::exchange(current, std::move(actor))) {}

ActorScope::~ActorScope() { current = std::move(previous_); }

}  // namespace studio
