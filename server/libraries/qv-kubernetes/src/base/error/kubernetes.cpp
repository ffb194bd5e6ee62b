/*
 * Gives each Kubernetes error kind a variant name and a message template, and builds a
 * KubernetesError from a kind and its field strings. A kind reaches its row of one compile-time
 * table by its numeric value, with no search. The constructor passes that row, the fixed string
 * "KubernetesError" and the fields to the CatalogueError base, and keeps the kind itself.
 * template_of reads the same row without building an error, so both paths depend only on where
 * each row sits.
 */
#include "base/error/kubernetes.h"

#include <array>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {
namespace {

// Row n serves the kind whose numeric value is n, so rows must follow the numeric values of Kind.
// Inserting a row shifts every later kind onto its neighbour's name and message, and a new kind
// needs its row at the matching position. Templates range from no '{}' slot, as in the first row,
// to four, as in LabelConfigMapFailed. Adjacent string literals, as in
// WorkloadCreationCleanupFailed, are joined into one template at compile time. Being constexpr,
// the table is fixed before the program runs.
constexpr std::array<CatalogueEntry, KubernetesError::kKinds> kEntries{{
    {"AuthorizationManifestWithoutName", "Authorization manifest declares no metadata.name."},
    {"ConfigMapAlreadyExists", "ConfigMap '{}' already exists in namespace '{}'."},
    {"ConfigMapNotFound", "ConfigMap '{}' not found in namespace '{}'."},
    {"ApplyCronJobFailed", "Could not apply cronjob in namespace '{}': {}."},
    {"ApplyDeploymentFailed", "Could not apply deployment in namespace '{}': {}."},
    {"ApplyJobFailed", "Could not apply job in namespace '{}': {}."},
    {"ApplyPodDisruptionBudgetFailed", "Could not apply pod disruption budget '{}': {}."},
    {"ApplyPodFailed", "Could not apply pod in namespace '{}': {}."},
    {"ApplyRoleFailed", "Could not apply role '{}' in namespace '{}': {}."},
    {"ApplyRoleBindingFailed", "Could not apply role binding '{}' in namespace '{}': {}."},
    {"ApplyServiceFailed", "Could not apply service '{}' in namespace '{}': {}."},
    {"ApplyServiceAccountFailed", "Could not apply service account '{}' in namespace '{}': {}."},
    {"AwaitCronJobFailed", "Could not await cronjob '{}' in namespace '{}': {}."},
    {"AwaitDeploymentFailed", "Could not await deployment '{}' in namespace '{}': {}."},
    {"AwaitJobFailed", "Could not await job '{}' in namespace '{}': {}."},
    {"AwaitPodFailed", "Could not await pod '{}' in namespace '{}': {}."},
    {"BuildClientFailed", "Could not build the Kubernetes client: {}."},
    {"CreateConfigMapFailed", "Could not create ConfigMap '{}' in namespace '{}': {}."},
    {"CreateSecretFailed", "Could not create Secret '{}' in namespace '{}': {}."},
    {"DeleteResourceFailed", "Could not delete '{}' in namespace '{}': {}."},
    {"DeleteConfigMapFailed", "Could not delete ConfigMap '{}' in namespace '{}': {}."},
    {"DeleteSecretFailed", "Could not delete Secret '{}' in namespace '{}': {}."},
    {"DeleteCronJobFailed", "Could not delete cronjob '{}' in namespace '{}': {}."},
    {"DeleteCronJobsFailed", "Could not delete cronjobs matching '{}' in namespace '{}': {}."},
    {"DeleteDeploymentFailed", "Could not delete deployment '{}' in namespace '{}': {}."},
    {"DeleteDeploymentsFailed", "Could not delete deployments matching '{}' in namespace '{}': {}."},
    {"DeleteJobFailed", "Could not delete job '{}' in namespace '{}': {}."},
    {"DeleteJobsFailed", "Could not delete jobs matching '{}' in namespace '{}': {}."},
    {"DeleteKubeconfigFailed", "Could not delete kubeconfig at '{}': {}."},
    {"DeletePodFailed", "Could not delete pod '{}' in namespace '{}': {}."},
    {"DeletePodsFailed", "Could not delete pods matching '{}' in namespace '{}': {}."},
    {"DeleteServiceFailed", "Could not delete service '{}' in namespace '{}': {}."},
    {"DeletePodDisruptionBudgetsFailed", "Could not delete the pod disruption budgets: {}."},
    {"DeriveConnectionNameFailed", "Could not derive the kubernetes name for connection '{}': {}."},
    {"GetJobFailed", "Could not get job '{}' in namespace '{}': {}."},
    {"LabelConfigMapFailed", "Could not label ConfigMap '{}' in namespace '{}' with version '{}': {}."},
    {"LabelSecretFailed", "Could not label Secret '{}' in namespace '{}' with version '{}': {}."},
    {"ListConfigMapsFailed", "Could not list ConfigMaps in namespace '{}': {}."},
    {"ListSecretsFailed", "Could not list Secrets in namespace '{}': {}."},
    {"ListAuthorizationResourcesFailed", "Could not list authorization resources in namespace '{}': {}."},
    {"ListCronJobsFailed", "Could not list cronjobs matching '{}' in namespace '{}': {}."},
    {"ListDeploymentsFailed", "Could not list deployments matching '{}' in namespace '{}': {}."},
    {"ListJobsFailed", "Could not list jobs matching '{}' in namespace '{}': {}."},
    {"ListPodsFailed", "Could not list pods matching '{}' in namespace '{}': {}."},
    {"ListServicesFailed", "Could not list services in namespace '{}': {}."},
    {"ListAllServicesFailed", "Could not list services of every namespace: {}."},
    {"LoadConfigurationFailed", "Could not load Kubernetes configuration: {}."},
    {"LoadInClusterConfigFailed", "Could not load in-cluster Kubernetes config: {}."},
    {"ParseKubeconfigFailed", "Could not parse kubeconfig: {}."},
    {"QueryResourceFailed", "Could not query '{}' in namespace '{}': {}."},
    {"QueryConfigMapFailed", "Could not query ConfigMap '{}' in namespace '{}': {}."},
    {"QuerySecretFailed", "Could not query Secret '{}' in namespace '{}': {}."},
    {"QueryServiceFailed", "Could not query service '{}' in namespace '{}': {}."},
    {"ReadConfigMapFailed", "Could not read ConfigMap '{}' in namespace '{}': {}."},
    {"ReadSecretFailed", "Could not read Secret '{}' in namespace '{}': {}."},
    {"ReadKubeconfigFailed", "Could not read kubeconfig at '{}': {}."},
    {"ReadNamespaceFileFailed", "Could not read namespace file '{}': {}."},
    {"ReplaceConfigMapFailed", "Could not replace ConfigMap '{}' in namespace '{}': {}."},
    {"ReplaceSecretFailed", "Could not replace Secret '{}' in namespace '{}': {}."},
    {"ReplaceServiceFailed", "Could not replace service '{}' in namespace '{}': {}."},
    {"ResolveDeploymentPodFailed", "Could not resolve the pod of deployment '{}' in namespace '{}': {}."},
    {"ResolveStampVersionFailed", "Could not resolve the version to stamp on the resource: {}."},
    {"SerializeActiveContextFailed", "Could not serialize the active context: {}."},
    {"StreamPodLogsFailed", "Could not stream logs of pod '{}' in namespace '{}': {}."},
    {"VerifyNamespaceFailed", "Could not verify namespace '{}': {}."},
    {"WatchPodFailed", "Could not watch pod '{}' in namespace '{}': {}."},
    {"WriteKubeconfigFailed", "Could not write kubeconfig at '{}': {}."},
    {"WorkloadCreationIncomplete", "Creating the workload '{}' in namespace '{}' did not run to completion: {}."},
    {"WorkloadCreationCleanupFailed",
     "Creating the workload '{}' in namespace '{}' failed, and the partially created workload could not be removed: "
     "{}. It holds only some of its configmaps and secrets, so it will never start; recovery removes it once it "
     "exceeds its dispatch grace."},
    {"DeploymentStalled", "Deployment '{}' failed to progress."},
    {"DeploymentWithoutSelector", "Deployment '{}' in namespace '{}' has no pod selector."},
    {"DeploymentDeletedBeforeAvailable", "Deployment '{}' was deleted before becoming available."},
    {"DeploymentCreatedWithoutName", "Deployment from '{}' was created without a metadata.name."},
    {"PodNotUnique", "Expected a single pod matching '{}' in namespace '{}', found {}."},
    {"JobFailed", "Job '{}' failed."},
    {"JobDeletedBeforeCompletion", "Job '{}' was deleted before completion."},
    {"JobCreatedWithoutName", "Job from '{}' was created without a metadata.name."},
    {"ClusterUnreachable", "Kubernetes cluster is not reachable: {}."},
    {"NamespaceMissing", "Namespace '{}' does not exist in the cluster."},
    {"NamespaceFileNotFound", "Namespace file '{}' not found."},
    {"NoMatchingPod", "No pod matching '{}' found in namespace '{}'."},
    {"PodTemplateNotFound", "No pod template found for component '{}'."},
    {"PodFailed", "Pod '{}' failed."},
    {"PodDeletedBeforeReady", "Pod '{}' was deleted before becoming ready."},
    {"PodDisruptionBudgetWithoutName", "Pod disruption budget manifest declares no metadata.name."},
    {"PodCreatedWithoutName", "Pod from '{}' was created without a metadata.name."},
    {"PodTemplateNotUtf8", "Pod template configmap '{}' entry '{}' is not valid UTF-8."},
    {"PodTemplateKindUnsupported", "Pod template for component '{}' has unsupported kind '{}'."},
    {"RequiredEnvironmentVariableUnset", "Required environment variable '{}' is not set."},
    {"SecretAlreadyExists", "Secret '{}' already exists in namespace '{}'."},
    {"SecretNotFound", "Secret '{}' not found in namespace '{}'."},
    {"ServiceManifestWithoutName", "Service manifest declares no metadata.name."},
    {"StartMessageCallbackNotHttp",
     "Start message for worker '{}' id '{}' carries a callback variant other than HTTP."},
    {"StartMessageCallbackMissing", "Start message for worker '{}' id '{}' is missing the responder callback."},
}};

// Indexes the table directly with the kind's value, unlike the resolver table's search by kind.
// std::array's operator[] does not check the index, so the value must be below kKinds.
const CatalogueEntry& entry(std::size_t index) { return kEntries[index]; }

}  // namespace

// The kind goes through the table to pick the row handed to CatalogueError. kind_ keeps the enum
// itself, since the base receives only the row and the domain string. fields is taken by value and
// moved on, so a caller passing an rvalue avoids a copy.
KubernetesError::KubernetesError(Kind kind, std::vector<std::string> fields)
    : CatalogueError("KubernetesError", entry(static_cast<std::size_t>(kind)), std::move(fields)), kind_(kind) {}

// Gives the bare template of a kind without building an error or filling any field; the view
// points into the table, which has static storage, so it stays valid for the whole program.
std::string_view KubernetesError::template_of(Kind kind) { return entry(static_cast<std::size_t>(kind)).message; }

}  // namespace qv_kubernetes::base::error
