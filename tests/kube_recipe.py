"""The Kubernetes DaemonSet of examples/kubernetes/ as a podman run: there is
no Kubernetes here, so the tests run the recipe's container with podman, and
this module builds that run from the YAML itself, so that what is tried and
what is published cannot drift apart. Every field of the pod's spec is either
translated or refused: a field this module does not know fails the test."""

import os

import yaml

RECIPE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples",
                      "kubernetes", "daemonset.yaml")

# What the run leaves to Kubernetes alone: how pods are matched and labelled.
IGNORED_POD_FIELDS = {"terminationGracePeriodSeconds"}


class Recipe:
    """The recipe's ConfigMap and DaemonSet."""

    def __init__(self, path=RECIPE):
        with open(path) as f:
            documents = [d for d in yaml.safe_load_all(f) if d]
        kinds = {d["kind"]: d for d in documents}
        self.config_map = kinds["ConfigMap"]
        self.daemon_set = kinds["DaemonSet"]
        self.pod = self.daemon_set["spec"]["template"]["spec"]
        containers = self.pod["containers"]
        if len(containers) != 1:
            raise ValueError("the recipe has one container")
        self.container = containers[0]

    def settings(self):
        """The watchdog's config.dat, as the ConfigMap holds it."""
        return self.config_map["data"]["config.dat"]

    def capabilities(self):
        return list(self.container["securityContext"]["capabilities"]["add"])

    def host_paths(self):
        """Each hostPath volume's mount: (host path, path in the container,
        read-only)."""
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        mounts = []
        for mount in self.container["volumeMounts"]:
            volume = volumes[mount["name"]]
            if "hostPath" in volume:
                mounts.append((volume["hostPath"]["path"], mount["mountPath"],
                               bool(mount.get("readOnly"))))
        return mounts

    def podman_run(self, image, settings_folder, host_root, drop=()):
        """The arguments after `podman run` for the recipe's container: the
        image `image`, the ConfigMap's files in `settings_folder`, and every
        hostPath under `host_root` (a path that names the host's control
        groups, /sys/fs/cgroup, stays the host's: it is only read). `drop`:
        capabilities of the recipe left out (the control)."""
        args = []
        pod_fields = set(self.pod) - {"containers", "volumes"} - IGNORED_POD_FIELDS
        if self.pod.get("hostPID"):
            args += ["--pid", "host"]
        pod_fields.discard("hostPID")
        if pod_fields:
            raise ValueError(f"the run does not know the pod's {sorted(pod_fields)}")

        known = {"name", "image", "command", "securityContext", "resources", "volumeMounts"}
        unknown = set(self.container) - known
        if unknown:
            raise ValueError(f"the run does not know the container's {sorted(unknown)}")
        security = dict(self.container["securityContext"])
        if "runAsUser" in security:
            args += ["--user", str(security.pop("runAsUser"))]
        if security.pop("readOnlyRootFilesystem", False):
            args += ["--read-only", "--read-only-tmpfs=false"]
        if security.pop("allowPrivilegeEscalation", True) is False:
            args += ["--security-opt", "no-new-privileges"]
        capabilities = security.pop("capabilities")
        if capabilities.get("drop") != ["ALL"]:
            raise ValueError("the recipe drops every capability first")
        args += ["--cap-drop", "ALL"]
        for capability in capabilities["add"]:
            if capability not in drop:
                args += ["--cap-add", capability]
        if security:
            raise ValueError(f"the run does not know the security context's {sorted(security)}")

        limits = self.container["resources"]["limits"]
        cpu = limits["cpu"]
        cpus = int(cpu[:-1]) / 1000 if cpu.endswith("m") else float(cpu)
        args += ["--cpus", str(cpus), "--memory", limits["memory"].replace("Mi", "m")]

        volumes = {v["name"]: v for v in self.pod["volumes"]}
        for mount in self.container["volumeMounts"]:
            volume = volumes[mount["name"]]
            read_only = ":ro" if mount.get("readOnly") else ""
            if "configMap" in volume:
                source = settings_folder
            elif "hostPath" in volume:
                path = volume["hostPath"]["path"]
                source = path if path == "/sys/fs/cgroup" else os.path.join(host_root,
                                                                              path.lstrip("/"))
                os.makedirs(source, exist_ok=True)
            else:
                raise ValueError(f"the run does not know the volume {volume}")
            args += ["-v", f"{source}:{mount['mountPath']}{read_only}"]

        command = self.container["command"]
        args += ["--entrypoint", command[0], image, *command[1:]]
        return args

    def write_settings(self, folder):
        """The ConfigMap's files in `folder`, as Kubernetes mounts them."""
        for name, text in self.config_map["data"].items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
