/*
 * Defines the message catalogue of ServerToolError: a constant table of 106 name-and-template
 * pairs, one per Kind in declaration order, so each kind's numeric value is its position. The
 * constructor and template_of both find a kind's entry through that position. During construction
 * the CatalogueError base checks the supplied fields against the slot count of the entry's
 * template and later renders the message from them. The templates in this table therefore decide
 * how many fields each kind must be built with.
 */
#include "base/error/server_tool.h"

#include <array>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {
namespace {

// Entry i must describe Kind value i. Inserting or reordering here without the same change in the
// enum pairs kinds with the wrong names and templates, and construction then fails on slot counts.
// A "{N}" slot repeats a field rather than taking a new one: SecretsWithoutValue reads slots 0, 1
// and 2, then 0 twice, so it takes 3 fields and shows the instance name three times.
// FolderLinkedToHostEnvironment reads 0 and 1, then 1, 3 and 2, so it takes 4 fields, and fields 2
// and 3 appear only by index. Braces that form no slot stay as text: "${secret}" prints as
// written, and in "${secretAuto:{0}}" only the inner {0} is filled.
constexpr std::array<CatalogueEntry, ServerToolError::kKinds> kEntries{{
    {"InstanceAlreadyExists", "A plomtrix instance already exists in namespace '{}'."},
    {"VirtualEnvironmentsBusy",
     "Another process is already building the Python virtual environments under '{}'{}. Wait for it to finish before "
     "provisioning again."},
    {"ArgumentNotValidForProvider", "Argument '--{}' is not valid for provider '{}'."},
    {"ArgumentRequiredForProvider", "Argument '--{}' is required for provider '{}'."},
    {"ProviderRequiredWithoutContext", "Argument --provider is required when no active context is set."},
    {"ProviderRequired",
     "Argument --provider is required. Pass it explicitly, or set a default with 'qvkserver session set --provider "
     "<PROVIDER>'."},
    {"ArgumentsMutuallyExclusive", "Arguments '--{}' and '--{}' are mutually exclusive."},
    {"SecretsWithoutValue",
     "Cannot start the instance '{}': {} configuration secret(s) have no value yet. Only you can provide "
     "them.{}\nDownload the configurations, fill the values in, and upload them back:\n  qvkserver config get "
     "--instance {0}\n  qvkserver config put --instance {0}"},
    {"ConfigsAndSecretsOutOfSync", "Cannot start the instance: configs and secrets are not in sync.{}"},
    {"CommandFailed", "Command '{}' failed with status {}: {}."},
    {"CommandNotImplemented", "Command '{}' is not yet implemented."},
    {"CommandNotSupportedForProvider", "Command '{}' is not yet supported for the '{}' provider."},
    {"ConfigWithoutSecret",
     "Config '{}' has no matching secret '{}'. Every config requires its secret, even when it declares no secret "
     "keys.\nExpected keys:{}"},
    {"UnknownSecretGenerator",
     "Config '{}' uses unknown secret generator '${secretAuto:{}}'. Supported generators: {}."},
    {"ConfigMapEntryNotUtf8", "Configmap '{}' entry '{}' is not valid UTF-8: {}."},
    {"ConfigMapValueNotUtf8", "Configmap '{}' entry value is not valid UTF-8: {}."},
    {"ConfigMapEntryMissing", "Configmap '{}' is missing the '{}' entry."},
    {"CompressVirtualEnvironmentsFailed", "Could not compress the Python virtual environments of '{}' into '{}': {}."},
    {"CopyImageTreeFailed", "Could not copy image tree from '{}' to '{}': {}."},
    {"CreateVirtualEnvironmentTemplatesFailed",
     "Could not create Python virtual environment templates under '{}': {}."},
    {"CreateImagesFolderFailed", "Could not create images folder '{}': {}."},
    {"CreateInstanceFolderFailed", "Could not create instance folder '{}': {}."},
    {"CreateRuntimesFolderFailed", "Could not create runtimes folder '{}': {}."},
    {"CreateStagingFolderFailed", "Could not create staging folder '{}': {}."},
    {"CreateApiserverConfigFailed", "Could not create temporary apiserver config file: {}."},
    {"HomeDirectoryUnknown", "Could not determine the user home directory."},
    {"ScriptsFolderNameUnknown", "Could not extract the Python scripts folder name from '{}'."},
    {"FlushApiserverConfigFailed", "Could not flush temporary apiserver config '{}': {}."},
    {"LinkEnvironmentFailed", "Could not link '{}' to the Python environment '{}': {}."},
    {"LocateBinaryFailed", "Could not locate the '{}' binary: {}."},
    {"LockVirtualEnvironmentsFailed", "Could not lock the Python virtual environments folder '{}': {}."},
    {"ParseConfigFailed", "Could not parse config '{}' as YAML: {}."},
    {"ParseSecretManifestFailed", "Could not parse secret manifest '{}': {}."},
    {"ReadFailed", "Could not read '{}': {}."},
    {"ReadStagedFileFailed", "Could not read staged file '{}': {}."},
    {"ReadOpenFilesLimitFailed", "Could not read the current process's open-files limit: {}."},
    {"ReadClusterSourceFailed", "Could not read the current source from the cluster: {}."},
    {"RemoveStagingFolderFailed", "Could not remove staging folder '{}': {}."},
    {"RenderDocumentFailed", "Could not render the document: {}."},
    {"RenderReportTableFailed", "Could not render the report table: {}."},
    {"ResolveHostEnvironmentFailed",
     "Could not resolve the Python environment plomtrix is running from, needed to link the instance virtual "
     "environments: {}."},
    {"ResolveScriptsFolderFailed", "Could not resolve the Python scripts folder: {}."},
    {"ResolveContextClusterFailed", "Could not resolve the cluster of context '{}' in the kubeconfig."},
    {"ResolvePackageVersionFailed", "Could not resolve the plomtrix package version: {}."},
    {"RunInfoFailed", "Could not run 'qvk info': {}."},
    {"RunFailed", "Could not run '{}': {}."},
    {"RunAssessChecksFailed", "Could not run the assess checks: {}"},
    {"SerializeConfigMapEntryFailed", "Could not serialize ConfigMap entry for '{}': {}."},
    {"SerializeSecretManifestFailed", "Could not serialize Secret manifest to YAML: {}."},
    {"StartClusterFailed", "Could not start zelkor cluster: {}."},
    {"StatFailed", "Could not stat '{}': {}."},
    {"StopClusterFailed", "Could not stop zelkor cluster: {}."},
    {"WalkFailed", "Could not walk '{}': {}."},
    {"WriteStagedFileFailed", "Could not write staged file '{}': {}."},
    {"WriteApiserverConfigFailed", "Could not write temporary apiserver config '{}': {}."},
    {"WriteRequirementsFailed", "Could not write the requirements file '{}': {}."},
    {"DuplicateProfileFile", "Duplicate file name '{}' encountered while loading the profile."},
    {"EmptyPathSegment",
     "Empty path segment is not a valid env-var name: config '{}' has a '${secret}' value at path '{}' where one "
     "segment is empty. Rename the offending YAML key to a non-empty identifier."},
    {"SecretKeyCollision",
     "Encoded secret keys collide in config '{}': YAML paths '{}' and '{}' both produce env-var name '{}'. Rename one "
     "of the YAML keys so the two paths differ by more than a non-alphanumeric character."},
    {"DeserializeFailed", "Failed to deserialize '{}': {}."},
    {"HandleSecretsFailed", "Failed to handle {} secrets: {}."},
    {"ResolvePlaceholdersFailed", "Failed to resolve placeholders in '{}/{}': {}."},
    {"SerializeProfileManifestFailed", "Failed to serialize the profile manifest: {}."},
    {"FamilyFolderMissing", "Family folder '{}' is missing at '{}'."},
    {"FamilyFolderNotFlat", "Family folder '{}' must be flat, but contains the subfolder '{}'."},
    {"FolderExists", "Folder '{}' already exists."},
    {"FolderLinkedToHostEnvironment",
     "Folder '{}' holds virtual environments linked to a host Python environment, created with {}='{}'. They cannot be "
     "rebuilt in place with {1}='{3}'. Delete the instance and create it again, or switch back to '{2}'."},
    {"FolderNotAnInstance", "Folder '{}' is not a valid zelkor instance (missing '{}')."},
    {"GeneratedSecretDiverges",
     "Generated secret '{}' has divergent values across configs: two configs declare '${secretAuto:{0}}' but their "
     "stored secret values differ. A generated secret must have a single value across the instance."},
    {"InconsistentInstanceState",
     "Inconsistent zelkor instance state: the cluster is running but the staging folder '{}' still exists. Expected "
     "exactly one of (a) cluster stopped with stage present (never started), or (b) cluster started with stage "
     "consumed. Possible causes: an interrupted first-start, or a manual recreation of the stage folder."},
    {"InstanceFolderMissing", "Instance folder '{}' does not exist."},
    {"InvalidInstanceName", "Instance name '{}' is invalid: {}."},
    {"NamespaceNotCovered",
     "Namespace '{}' is not covered by any fargate profile, so its pods would be scheduled by '{}' instead of '{}' and "
     "would never start. Create a profile covering it with: eksctl create fargateprofile --cluster <CLUSTER> --region "
     "<REGION> --name fp-{0} --namespace '{0}'."},
    {"NoClusterSpecification",
     "No cluster specification supplied and no active context is set. Pass the required arguments, or run 'qvkserver "
     "session set ...' first."},
    {"NoKubeconfig",
     "No kubeconfig found. Set the KUBECONFIG environment variable, create ~/.kube/config, or pass --kubeconfig."},
    {"NoInstanceInNamespace", "No plomtrix instance found in namespace '{}'. Run 'qvkserver server create ...' first."},
    {"NoStagedProfile", "No staged instance profile was found at '{}'."},
    {"OutputNotUtf8", "Output of '{}' is not valid UTF-8."},
    {"InvalidPathComponent", "Path component '{}' in '{}' contains characters not allowed in a profile path."},
    {"PortClaimedByService",
     "Port {} ({}) is already claimed by the service '{}' of namespace '{}'. That service never obtained an external "
     "address, so the port is held without serving. Delete that instance, or configure this one with different ports."},
    {"PortInUse",
     "Port {} ({}) is already in use. Stop the service currently using it, or configure the instance with different "
     "ports."},
    {"PortNotReleased", "Port {} ({}) was still in use after stopping the instance; it did not release in time."},
    {"ProfileNotFound", "Profile '{}' not found."},
    {"ProfileEntryMissing", "Profile is missing the '{}/{}' entry."},
    {"ProviderNotImplemented", "Provider '{}' is not yet implemented."},
    {"ForeignAssetMissing", "Resolved path '{}' of foreign asset '{}' does not exist or is not a file."},
    {"ProfilesPathMissing", "Resolved profiles path '{}' does not exist or is not a directory."},
    {"SecretKeysMismatch",
     "Secret '{}' keys do not match those declared by config '{}'.\nExtra keys:{}\nMissing keys:{}"},
    {"SecretManifestWithoutName",
     "Secret manifest '{}' has no 'metadata.name'. Add a name so the manifest identifies which secret to update."},
    {"SequenceFirstValueNotScalar",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: item at index {} has a non-scalar value for its "
     "first key. The promoted key field must be a scalar string."},
    {"SequenceItemEmpty",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: item at index {} has no entries. Each item must "
     "contain at least the key field followed by its data."},
    {"SequenceItemNotMapping",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: item at index {} is not a YAML mapping. All items "
     "must be mappings sharing the same first key so the list can be addressed by that key."},
    {"SequenceFirstKeyMismatch",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: item at index {} starts with key '{}' but earlier "
     "items start with '{}'. All items must share the same first key."},
    {"SequenceDuplicateKeyValue",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: items at indices {} and {} share the same "
     "first-entry value '{}'. The promoted key must be unique across the sequence."},
    {"SequenceKeyIsSecret",
     "Sequence at '{}' in config '{}' cannot be promoted to a map: its first-entry value is the '${secret}' "
     "placeholder. The promoted key field must be a real identifier (typically an 'id'-like scalar), not a secret "
     "placeholder."},
    {"StagedFamilyNotFlat", "Staged profile family '{}' must be flat, but contains the subfolder '{}'."},
    {"SourceEnvironmentUnusable",
     "The Python environment plomtrix is running from is not usable as the source of the instance virtual "
     "environments: {}"},
    {"ClusterNotRunning", "The cluster is not running. Start it with `vazodiriz cluster start ...` and try again."},
    {"ClusterNotRunningExternal",
     "The cluster is not running. qvkserver cannot be used to manage the cluster lifecycle of '{}' clusters; start the "
     "cluster externally (e.g. via your cloud console or `kubectl`) and try again."},
    {"InstanceInWrongState",
     "The instance '{}' is in the '{}' state, but this command requires it to be in one of these states: {}."},
    {"InstanceNotInitialized",
     "The instance '{}' is not properly initialized ({}). Run 'qvkserver init --instance {0} ...' first."},
    {"TimeZoneDatabaseMissing",
     "The zelkor provider needs the host time zone database, but '{}' does not exist. Install the 'tzdata' package "
     "('timezone' on SUSE) and rerun this command."},
    {"OpenFilesLimitTooLow",
     "The zelkor provider requires at least {} open files (current soft limit is {}, hard limit is {}). Raise it with "
     "`ulimit -n {0}` and rerun this command."},
    {"KubeconfigContextUnresolved",
     "Unable to resolve a kubeconfig context. Pass --context or set a current-context in the kubeconfig."},
    {"UnknownProfileFamily", "Unknown profile family '{}'."},
    {"HostLinkedEnvironments",
     "Virtual environments of this instance are linked to the host Python environment ({}='{}'), so their packages are "
     "whatever that environment holds. Install the packages of '{}' there instead, or recreate the instance without "
     "'{1}'."},
}};

// Each index comes from static_cast of a Kind, and the array's size is kKinds, 106, one per
// enumerator, so every such value lands in range. std::array::operator[] does no bounds check, so
// that range rests on Kind having exactly kKinds enumerators.
const CatalogueEntry& entry(std::size_t index) { return kEntries[index]; }

}  // namespace

// Looks up the entry at the kind's numeric value and hands it to the base with the type name. The
// base counts the slots in the entry's message and calls fatal when the field vector's size
// differs. For example, PortInUse ("Port {} ({}) is already in use...") built with one field stops
// with "ServerToolError::PortInUse takes 2 fields, not 1". Kinds whose message has no slot, such
// as NoKubeconfig or HomeDirectoryUnknown, must be built with an empty vector. kind_ is set only
// after that check has passed.
ServerToolError::ServerToolError(Kind kind, std::vector<std::string> fields)
    : CatalogueError("ServerToolError", entry(static_cast<std::size_t>(kind)), std::move(fields)), kind_(kind) {}

// Returns the raw template with its slots unfilled. For ConfigMapEntryMissing this is "Configmap
// '{}' is missing the '{}' entry.", for which field_count gives 2.
std::string_view ServerToolError::template_of(Kind kind) { return entry(static_cast<std::size_t>(kind)).message; }

}  // namespace qv_kubernetes::base::error
