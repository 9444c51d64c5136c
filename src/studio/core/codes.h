/*
 * Holds the error codes as one macro list that is expanded with different row macros, so constants
 * and lookup table cannot drift apart. Here each row becomes a constant; codes.cpp expands the
 * list again into the array behind All and Find. A constant goes into an Error, whose text starts
 * with the code, and Find leads from such a code back to its entry and status. Error::Code cuts at
 * the first ':' or ' ', so a code's text must contain neither. Rows ending in "_CONFLICT" carry
 * 409, and codes_test.cpp holds every row to its status rule.
 */
#pragma once
// Every error code the studio reports, declared once with the status of its error reply: 404 for
// the codes ending in "NOT_FOUND", else 400; an endpoint that means another status (a failed file
// operation is 500) passes it to `reply`. Call sites use these constants, never the text itself;
// the build exports the table for the interface, which has a sentence for every code.
#include <span>
#include <string_view>

#include "studio/core/error.h"

// X(constant, code, status)
#define STUDIO_ERROR_CODES(X)                                      \
    X(kAborted, "ABORTED", 400)                                    \
    X(kActionUnknown, "ACTION_UNKNOWN", 400)                       \
    X(kAgentBusy, "AGENT_BUSY", 400)                               \
    X(kAgentTimeout, "AGENT_TIMEOUT", 400)                         \
    X(kAgentTooManySteps, "AGENT_TOO_MANY_STEPS", 400)             \
    X(kAPIKeyMissing, "API_KEY_MISSING", 400)                      \
    X(kApprovalNotFound, "APPROVAL_NOT_FOUND", 404)                \
    X(kAppRestarted, "APP_RESTARTED", 400)                         \
    X(kAudioClipNotFound, "AUDIO_CLIP_NOT_FOUND", 404)             \
    X(kAudioFileMissing, "AUDIO_FILE_MISSING", 400)                \
    X(kBackupEndpointHTTPS, "BACKUP_ENDPOINT_HTTPS", 400)          \
    X(kBackupHostInvalid, "BACKUP_HOST_INVALID", 400)              \
    X(kBackupIDInvalid, "BACKUP_ID_INVALID", 400)                  \
    X(kBackupKnownHostsMissing, "BACKUP_KNOWN_HOSTS_MISSING", 400) \
    X(kBackupNameInvalid, "BACKUP_NAME_INVALID", 400)              \
    X(kBackupNotConnected, "BACKUP_NOT_CONNECTED", 400)            \
    X(kBackupNotFound, "BACKUP_NOT_FOUND", 404)                    \
    X(kBackupNoOAuth, "BACKUP_NO_OAUTH", 400)                      \
    X(kBackupPathInvalid, "BACKUP_PATH_INVALID", 400)              \
    X(kBackupRemoteInvalid, "BACKUP_REMOTE_INVALID", 400)          \
    X(kBackupS3Incomplete, "BACKUP_S3_INCOMPLETE", 400)            \
    X(kBackupSecretMissing, "BACKUP_SECRET_MISSING", 400)          \
    X(kBackupTypeInvalid, "BACKUP_TYPE_INVALID", 400)              \
    X(kBackupUnreachable, "BACKUP_UNREACHABLE", 400)               \
    X(kBodyInvalid, "BODY_INVALID", 400)                           \
    X(kBudgetExceeded, "BUDGET_EXCEEDED", 400)                     \
    X(kBPMInvalid, "BPM_INVALID", 400)                             \
    X(kCancelled, "CANCELLED", 400)                                \
    X(kCharacterNotFound, "CHARACTER_NOT_FOUND", 404)              \
    X(kClaudeBadResponse, "CLAUDE_BAD_RESPONSE", 400)              \
    X(kClaudeCodeError, "CLAUDE_CODE_ERROR", 400)                  \
    X(kClaudeCodeMissing, "CLAUDE_CODE_MISSING", 400)              \
    X(kClaudeHTTPStatus, "CLAUDE_HTTP_", 400)                      \
    X(kClaudeRefused, "CLAUDE_REFUSED", 400)                       \
    X(kClipDurationInvalid, "CLIP_DURATION_INVALID", 400)          \
    X(kClipFileMissing, "CLIP_FILE_MISSING", 400)                  \
    X(kClipNotFound, "CLIP_NOT_FOUND", 404)                        \
    X(kClipWithoutTake, "CLIP_WITHOUT_TAKE", 400)                  \
    X(kComfyNoHost, "COMFY_NO_HOST", 400)                          \
    X(kComfyUIExited, "COMFYUI_EXITED", 400)                       \
    X(kComfyUINotInstalled, "COMFYUI_NOT_INSTALLED", 400)          \
    X(kComfyUITimeout, "COMFYUI_TIMEOUT", 400)                     \
    X(kComfyUIUnreachable, "COMFYUI_UNREACHABLE", 400)             \
    X(kComfyDownloadFailed, "COMFY_DOWNLOAD_FAILED", 400)          \
    X(kComfyExecutionError, "COMFY_EXECUTION_ERROR", 400)          \
    X(kComfyUploadFailed, "COMFY_UPLOAD_FAILED", 400)              \
    X(kComfyWorkflowRejected, "COMFY_WORKFLOW_REJECTED", 400)      \
    X(kComponentMissing, "COMPONENT_MISSING", 400)                 \
    X(kComponentUnknown, "COMPONENT_UNKNOWN", 400)                 \
    X(kDesktopOnly, "DESKTOP_ONLY", 400)                           \
    X(kDesktopUnavailable, "DESKTOP_UNAVAILABLE", 400)             \
    X(kDownloadURLNotHTTPS, "DOWNLOAD_URL_NOT_HTTPS", 400)         \
    X(kEngineKindMismatch, "ENGINE_KIND_MISMATCH", 400)            \
    X(kEngineUnknown, "ENGINE_UNKNOWN", 400)                       \
    X(kExecutableUnknown, "EXECUTABLE_UNKNOWN", 400)               \
    X(kFFmpegMissing, "FFMPEG_MISSING", 400)                       \
    X(kFileNotFound, "FILE_NOT_FOUND", 404)                        \
    X(kFileTypeRefused, "FILE_TYPE_REFUSED", 400)                  \
    X(kFolderInvalid, "FOLDER_INVALID", 400)                       \
    X(kHistoryConflict, "HISTORY_CONFLICT", 409)                   \
    X(kHistoryEntryNotFound, "HISTORY_ENTRY_NOT_FOUND", 404)       \
    X(kHostCAInvalid, "HOST_CA_INVALID", 400)                      \
    X(kHostIDInvalid, "HOST_ID_INVALID", 400)                      \
    X(kHostNameInvalid, "HOST_NAME_INVALID", 400)                  \
    X(kHostNotFound, "HOST_NOT_FOUND", 404)                        \
    X(kHostNoModel, "HOST_NO_MODEL", 400)                          \
    X(kHostOff, "HOST_OFF", 400)                                   \
    X(kHostUnreachable, "HOST_UNREACHABLE", 400)                   \
    X(kHostURLInvalid, "HOST_URL_INVALID", 400)                    \
    X(kHTTPStatus, "HTTP_", 400)                                   \
    X(kInstallIncomplete, "INSTALL_INCOMPLETE", 400)               \
    X(kInstallNoSpace, "INSTALL_NO_SPACE", 400)                    \
    X(kJobNotFound, "JOB_NOT_FOUND", 404)                          \
    X(kJobNotRetryable, "JOB_NOT_RETRYABLE", 400)                  \
    X(kKeychainError, "KEYCHAIN_ERROR", 400)                       \
    X(kKindInvalid, "KIND_INVALID", 400)                           \
    X(kLangInvalid, "LANG_INVALID", 400)                           \
    X(kLimitExceeded, "LIMIT_EXCEEDED", 400)                       \
    X(kLinkRefused, "LINK_REFUSED", 400)                           \
    X(kLLMBadResponse, "LLM_BAD_RESPONSE", 400)                    \
    X(kLLMHTTPStatus, "LLM_HTTP_", 400)                            \
    X(kLLMTimeout, "LLM_TIMEOUT", 400)                             \
    X(kLLMUnavailable, "LLM_UNAVAILABLE", 400)                     \
    X(kMediaTimeout, "MEDIA_TIMEOUT", 400)                         \
    X(kMediaUnreadable, "MEDIA_UNREADABLE", 400)                   \
    X(kMemoryTooLarge, "MEMORY_TOO_LARGE", 400)                    \
    X(kMessageInvalid, "MESSAGE_INVALID", 400)                     \
    X(kMultipartRequired, "MULTIPART_REQUIRED", 400)               \
    X(kNameInvalid, "NAME_INVALID", 400)                           \
    X(kNotAVideo, "NOT_A_VIDEO", 400)                              \
    X(kNotFound, "NOT_FOUND", 404)                                 \
    X(kNothingToRedo, "NOTHING_TO_REDO", 400)                      \
    X(kNothingToUndo, "NOTHING_TO_UNDO", 400)                      \
    X(kNumberOutOfRange, "NUMBER_OUT_OF_RANGE", 400)               \
    X(kNoOutput, "NO_OUTPUT", 400)                                 \
    X(kPanic, "PANIC", 400)                                        \
    X(kParentInvalid, "PARENT_INVALID", 400)                       \
    X(kPathInvalid, "PATH_INVALID", 400)                           \
    X(kPathNotAbsolute, "PATH_NOT_ABSOLUTE", 400)                  \
    X(kProjectCorrupt, "PROJECT_CORRUPT", 400)                     \
    X(kProjectNotFound, "PROJECT_NOT_FOUND", 404)                  \
    X(kPromptRequired, "PROMPT_REQUIRED", 400)                     \
    X(kProviderUnavailable, "PROVIDER_UNAVAILABLE", 400)           \
    X(kRcloneObscureFailed, "RCLONE_OBSCURE_FAILED", 400)          \
    X(kRenderMemoryOutOfRange, "RENDER_MEMORY_OUT_OF_RANGE", 400)  \
    X(kReplicateCanceled, "REPLICATE_CANCELED", 400)               \
    X(kReplicateFailed, "REPLICATE_FAILED", 400)                   \
    X(kReplicateModelInvalid, "REPLICATE_MODEL_INVALID", 400)      \
    X(kReplyInvalid, "REPLY_INVALID", 400)                         \
    X(kReplyTooLarge, "REPLY_TOO_LARGE", 400)                      \
    X(kRestoreNotAProject, "RESTORE_NOT_A_PROJECT", 400)           \
    X(kRoleInvalid, "ROLE_INVALID", 400)                           \
    X(kRouteNotFound, "ROUTE_NOT_FOUND", 404)                      \
    X(kSecondsInvalid, "SECONDS_INVALID", 400)                     \
    X(kSecretInvalid, "SECRET_INVALID", 400)                       \
    X(kSetNotFound, "SET_NOT_FOUND", 404)                          \
    X(kShareNotConfigured, "SHARE_NOT_CONFIGURED", 400)            \
    X(kShareSettingsInvalid, "SHARE_SETTINGS_INVALID", 400)        \
    X(kShareURLHTTPS, "SHARE_URL_HTTPS", 400)                      \
    X(kShotNotFound, "SHOT_NOT_FOUND", 404)                        \
    X(kStartImageRequired, "START_IMAGE_REQUIRED", 400)            \
    X(kTargetInvalid, "TARGET_INVALID", 400)                       \
    X(kTimelineEmpty, "TIMELINE_EMPTY", 400)                       \
    X(kTimesInvalid, "TIMES_INVALID", 400)                         \
    X(kToolUnknown, "TOOL_UNKNOWN", 400)                           \
    X(kUnknownSecret, "UNKNOWN_SECRET", 400)                       \
    X(kUploadInterrupted, "UPLOAD_INTERRUPTED", 400)               \
    X(kVersionConflict, "VERSION_CONFLICT", 409)                   \
    X(kVoiceIDRequired, "VOICE_ID_REQUIRED", 400)

namespace studio::codes {

// Turns a row into a definition: X(kHistoryConflict, "HISTORY_CONFLICT", 409) becomes inline
// constexpr Code kHistoryConflict{"HISTORY_CONFLICT", 409}; and the values fill Code's members by
// position, text before status. The semicolon belongs here because the list puts nothing between
// its rows; the array in codes.cpp supplies a comma the same way. With inline, every source file
// that includes this header shares one object per constant. The text is a view of a string
// literal, so it stays valid for the whole run. Using a constant's name twice does not compile,
// while a repeated text does and is caught by the test for distinct codes.
#define STUDIO_DECLARE_CODE(name, text, status) inline constexpr Code name{text, status};
// The list is one logical line: each row but the last needs its trailing backslash, and a //
// comment inside would swallow the rows after it. The list macro stays defined after this use
// because codes.cpp expands it too. Its table holds copies of these constants, so compare a result
// of Find by text, not by address. For a family, Error::Is is not enough: the code of "HTTP_429:
// slow" is "HTTP_429", which differs from the text "HTTP_" of kHTTPStatus, while Find("HTTP_429")
// finds no exact entry and then settles on that family.
STUDIO_ERROR_CODES(STUDIO_DECLARE_CODE)
#undef STUDIO_DECLARE_CODE

// The whole table, in its order.
std::span<const Code> All();

// The entry of a code ("HTTP_429" is found under its family "HTTP_"); nullptr for a text that is
// not the studio's own (a system error such as "open /x: …").
const Code* Find(std::string_view code);

}  // namespace studio::codes
