/*
 * Declares KubernetesError, the catalogue error raised by cluster operations. It pairs one Kind
 * from a fixed enumeration with the fields that fill that kind's message template. Building the
 * CatalogueError base goes through its protected constructor, which checks the field count against
 * the kind's template and calls fatal on a mismatch. So every KubernetesError holds exactly the
 * fields its message needs; callers branch on kind() and read message() for the text.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/message.h"

namespace qv_kubernetes::base::error {

// Errors of cluster operations: clients and their configuration, namespaces, workloads,
// pods, jobs, cron jobs, deployments, services, roles, ConfigMaps, Secrets, kubeconfig files
// and worker start messages.
// Each kind has a fixed message; the fields fill its slots in order.
class KubernetesError : public CatalogueError {
 public:
  // Stored in one byte. Enumerators are numbered from 0 in the listed order, so inserting one in
  // the middle renumbers every kind after it.
  enum class Kind : std::uint8_t {
    AuthorizationManifestWithoutName,
    ConfigMapAlreadyExists,
    ConfigMapNotFound,
    ApplyCronJobFailed,
    ApplyDeploymentFailed,
    ApplyJobFailed,
    ApplyPodDisruptionBudgetFailed,
    ApplyPodFailed,
    ApplyRoleFailed,
    ApplyRoleBindingFailed,
    ApplyServiceFailed,
    ApplyServiceAccountFailed,
    AwaitCronJobFailed,
    AwaitDeploymentFailed,
    AwaitJobFailed,
    AwaitPodFailed,
    BuildClientFailed,
    CreateConfigMapFailed,
    CreateSecretFailed,
    DeleteResourceFailed,
    DeleteConfigMapFailed,
    DeleteSecretFailed,
    DeleteCronJobFailed,
    DeleteCronJobsFailed,
    DeleteDeploymentFailed,
    DeleteDeploymentsFailed,
    DeleteJobFailed,
    DeleteJobsFailed,
    DeleteKubeconfigFailed,
    DeletePodFailed,
    DeletePodsFailed,
    DeleteServiceFailed,
    DeletePodDisruptionBudgetsFailed,
    DeriveConnectionNameFailed,
    GetJobFailed,
    LabelConfigMapFailed,
    LabelSecretFailed,
    ListConfigMapsFailed,
    ListSecretsFailed,
    ListAuthorizationResourcesFailed,
    ListCronJobsFailed,
    ListDeploymentsFailed,
    ListJobsFailed,
    ListPodsFailed,
    ListServicesFailed,
    ListAllServicesFailed,
    LoadConfigurationFailed,
    LoadInClusterConfigFailed,
    ParseKubeconfigFailed,
    QueryResourceFailed,
    QueryConfigMapFailed,
    QuerySecretFailed,
    QueryServiceFailed,
    ReadConfigMapFailed,
    ReadSecretFailed,
    ReadKubeconfigFailed,
    ReadNamespaceFileFailed,
    ReplaceConfigMapFailed,
    ReplaceSecretFailed,
    ReplaceServiceFailed,
    ResolveDeploymentPodFailed,
    ResolveStampVersionFailed,
    SerializeActiveContextFailed,
    StreamPodLogsFailed,
    VerifyNamespaceFailed,
    WatchPodFailed,
    WriteKubeconfigFailed,
    WorkloadCreationIncomplete,
    WorkloadCreationCleanupFailed,
    DeploymentStalled,
    DeploymentWithoutSelector,
    DeploymentDeletedBeforeAvailable,
    DeploymentCreatedWithoutName,
    PodNotUnique,
    JobFailed,
    JobDeletedBeforeCompletion,
    JobCreatedWithoutName,
    ClusterUnreachable,
    NamespaceMissing,
    NamespaceFileNotFound,
    NoMatchingPod,
    PodTemplateNotFound,
    PodFailed,
    PodDeletedBeforeReady,
    PodDisruptionBudgetWithoutName,
    PodCreatedWithoutName,
    PodTemplateNotUtf8,
    PodTemplateKindUnsupported,
    RequiredEnvironmentVariableUnset,
    SecretAlreadyExists,
    SecretNotFound,
    ServiceManifestWithoutName,
    StartMessageCallbackNotHttp,
    StartMessageCallbackMissing,
  };

  // The number of fields must be the number the kind's message takes.
  KubernetesError(Kind kind, std::vector<std::string> fields);

  // Fixed at construction, so callers can match a case without comparing message text.
  Kind kind() const { return kind_; }

  // The message template of a kind.
  static std::string_view template_of(Kind kind);
  // Equals the enumerator count: AuthorizationManifestWithoutName is 0 and
  // StartMessageCallbackMissing is 93, so adding a kind means raising this.
  static constexpr std::size_t kKinds = 94;

 private:
  // Held beside the base's entry pointer so kind() answers without mapping an entry back to its
  // kind.
  Kind kind_;
};

}  // namespace qv_kubernetes::base::error
