/*
 * Declares ServerToolError, the catalogue error of the server administration tool: a Kind chosen
 * from a fixed enumeration plus the fields that fill that kind's message. Every construction
 * passes through the CatalogueError base, which checks the field count against the kind's template
 * and calls fatal on a mismatch. message() then renders the template with those fields, while
 * kind() lets callers branch on the case without reading text.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {

// Errors of the server administration tool: instances and their folders, profiles,
// providers and clusters, ports, Python virtual environments, configurations and secrets,
// staged files and commands.
// Each kind has a fixed message; the fields fill its slots in order.
class ServerToolError : public CatalogueError {
 public:
  // Stored in one byte. Enumerators are numbered 0 to 105 in the listed order, and that number is
  // the kind's position in the catalogue table, so a new kind goes in at the same place in both.
  enum class Kind : std::uint8_t {
    InstanceAlreadyExists,
    VirtualEnvironmentsBusy,
    ArgumentNotValidForProvider,
    ArgumentRequiredForProvider,
    ProviderRequiredWithoutContext,
    ProviderRequired,
    ArgumentsMutuallyExclusive,
    SecretsWithoutValue,
    ConfigsAndSecretsOutOfSync,
    CommandFailed,
    CommandNotImplemented,
    CommandNotSupportedForProvider,
    ConfigWithoutSecret,
    UnknownSecretGenerator,
    ConfigMapEntryNotUtf8,
    ConfigMapValueNotUtf8,
    ConfigMapEntryMissing,
    CompressVirtualEnvironmentsFailed,
    CopyImageTreeFailed,
    CreateVirtualEnvironmentTemplatesFailed,
    CreateImagesFolderFailed,
    CreateInstanceFolderFailed,
    CreateRuntimesFolderFailed,
    CreateStagingFolderFailed,
    CreateApiserverConfigFailed,
    HomeDirectoryUnknown,
    ScriptsFolderNameUnknown,
    FlushApiserverConfigFailed,
    LinkEnvironmentFailed,
    LocateBinaryFailed,
    LockVirtualEnvironmentsFailed,
    ParseConfigFailed,
    ParseSecretManifestFailed,
    ReadFailed,
    ReadStagedFileFailed,
    ReadOpenFilesLimitFailed,
    ReadClusterSourceFailed,
    RemoveStagingFolderFailed,
    RenderDocumentFailed,
    RenderReportTableFailed,
    ResolveHostEnvironmentFailed,
    ResolveScriptsFolderFailed,
    ResolveContextClusterFailed,
    ResolvePackageVersionFailed,
    RunInfoFailed,
    RunFailed,
    RunAssessChecksFailed,
    SerializeConfigMapEntryFailed,
    SerializeSecretManifestFailed,
    StartClusterFailed,
    StatFailed,
    StopClusterFailed,
    WalkFailed,
    WriteStagedFileFailed,
    WriteApiserverConfigFailed,
    WriteRequirementsFailed,
    DuplicateProfileFile,
    EmptyPathSegment,
    SecretKeyCollision,
    DeserializeFailed,
    HandleSecretsFailed,
    ResolvePlaceholdersFailed,
    SerializeProfileManifestFailed,
    FamilyFolderMissing,
    FamilyFolderNotFlat,
    FolderExists,
    FolderLinkedToHostEnvironment,
    FolderNotAnInstance,
    GeneratedSecretDiverges,
    InconsistentInstanceState,
    InstanceFolderMissing,
    InvalidInstanceName,
    NamespaceNotCovered,
    NoClusterSpecification,
    NoKubeconfig,
    NoInstanceInNamespace,
    NoStagedProfile,
    OutputNotUtf8,
    InvalidPathComponent,
    PortClaimedByService,
    PortInUse,
    PortNotReleased,
    ProfileNotFound,
    ProfileEntryMissing,
    ProviderNotImplemented,
    ForeignAssetMissing,
    ProfilesPathMissing,
    SecretKeysMismatch,
    SecretManifestWithoutName,
    SequenceFirstValueNotScalar,
    SequenceItemEmpty,
    SequenceItemNotMapping,
    SequenceFirstKeyMismatch,
    SequenceDuplicateKeyValue,
    SequenceKeyIsSecret,
    StagedFamilyNotFlat,
    SourceEnvironmentUnusable,
    ClusterNotRunning,
    ClusterNotRunningExternal,
    InstanceInWrongState,
    InstanceNotInitialized,
    TimeZoneDatabaseMissing,
    OpenFilesLimitTooLow,
    KubeconfigContextUnresolved,
    UnknownProfileFamily,
    HostLinkedEnvironments,
  };

  // The number of fields must be the number the kind's message takes.
  ServerToolError(Kind kind, std::vector<std::string> fields);

  // Fixed at construction. The base's name() gives the same case as text, such as "PortInUse".
  Kind kind() const { return kind_; }

  // The message template of a kind.
  static std::string_view template_of(Kind kind);
  // Must equal the enumerator count, 106, because it sizes the catalogue table. A table with more
  // entries than this fails to compile.
  static constexpr std::size_t kKinds = 106;

 private:
  // Kept beside the base's entry pointer so kind() answers without mapping the entry back to a
  // kind.
  Kind kind_;
};

}  // namespace qv_kubernetes::base::error
