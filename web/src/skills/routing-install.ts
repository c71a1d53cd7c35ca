/** Gives the agent's run context skill routing and the skill references of a message. */
import { setRunServices, type ReferencedSkill } from "../agent/run/services";
import { describeSkillForPrompt, resolveSkillReference, type SkillLibraryItem } from "./library";
import { formatSkillRouteBlock, routeSkills, type SkillRoute, type SkillRoutingContext } from "./routing";
import { listAvailableRuntimeSkills, type RuntimeSkill } from "./runtime";

export function installSkillRouting(): void {
  setRunServices({
    skills: {
      listAvailableRuntimeSkills: (userId, workspaceId) => listAvailableRuntimeSkills(userId, workspaceId),
      routeSkills: (skills, input) => routeSkills(skills as RuntimeSkill[], input as SkillRoutingContext) as unknown as ReturnType<typeof routeSkills> & Record<string, unknown>,
      formatSkillRouteBlock: (route) => formatSkillRouteBlock(route as unknown as SkillRoute),
      resolveSkillReference: async (ref, owner) => (await resolveSkillReference(ref, owner)) as unknown as ReferencedSkill | null,
      describeSkillForPrompt: (skill) => describeSkillForPrompt(skill as unknown as SkillLibraryItem),
    },
  });
}
