// Where the queue learns who runs its items; the identity is shared with the task runs.
export { MACHINE_FILE, runnerIdentity, setRunnerIdentity, type RunnerIdentity } from "../../data/runner-identity";
