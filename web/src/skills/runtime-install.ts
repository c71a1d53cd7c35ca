/** Gives the operator loop the skill runner of `skill.run` and the skill-learning hooks of a run. */
import { setOperatorServices, type SkillLearningServices } from "../agent/loop/services";
import { skillLearningServices } from "./learning";
import { createSkillRunner } from "./runtime";

export function installSkillRuntime(): void {
  setOperatorServices({
    skillRuntime: { createSkillRunner: (owner) => createSkillRunner(owner) },
    // The loop sees the hooks through its own narrower record types.
    skillLearning: skillLearningServices as unknown as SkillLearningServices,
  });
}
