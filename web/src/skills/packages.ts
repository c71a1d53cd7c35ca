/**
 * Skill packages: builder skills carried between workspaces as one JSON document. The checksum only
 * catches accidental damage in transit; it is no signature, so imported skills start disabled.
 */
import { createBuilderSkill, listBuilderSkills, skillChecksum, skillSlug, type BuilderSkill } from "./builder";

export interface SkillPackage {
  manifestVersion: "1.0";
  packageId: string;
  name: string;
  version: string;
  publisher?: string;
  description: string;
  skills: BuilderSkill[];
  workflowTemplates: unknown[];
  requiredConnections: string[];
  requiredMcpServers: string[];
  requestedPermissions: string[];
  checksum: string;
  signature?: string;
}

export interface SkillPackageValidation {
  ok: boolean;
  errors: string[];
  dangerousPermissions: string[];
  checksum: string;
  signatureVerified: false;
}

export const DANGEROUS_PERMISSIONS: ReadonlySet<string> = new Set(["external_send", "destructive", "credential_access", "process_exec"]);

function unionInOrder(lists: readonly (readonly string[] | undefined)[]): string[] {
  const seen = new Set<string>();
  for (const items of lists) for (const item of items ?? []) seen.add(item);
  return [...seen];
}

export async function exportSkillPackage(input: {
  userId: string;
  workspaceId: string;
  name: string;
  description: string;
  publisher?: string;
  skillIds?: readonly string[];
}): Promise<SkillPackage> {
  let skills = await listBuilderSkills({ userId: input.userId, workspaceId: input.workspaceId });
  if (input.skillIds && input.skillIds.length > 0) {
    const wanted = new Set(input.skillIds);
    skills = skills.filter((s) => wanted.has(s.id));
  }
  const pkg: Omit<SkillPackage, "checksum"> = {
    manifestVersion: "1.0",
    packageId: `pkg-${skillSlug(input.name, "package")}-${Date.now()}`,
    name: input.name,
    version: "1.0.0",
    ...(input.publisher !== undefined ? { publisher: input.publisher } : {}),
    description: input.description,
    skills,
    workflowTemplates: [],
    requiredConnections: unionInOrder(skills.map((s) => s.requiredConnections)),
    requiredMcpServers: unionInOrder(skills.map((s) => s.requiredMcpServers)),
    requestedPermissions: unionInOrder(skills.map((s) => [s.riskLevel])),
  };
  return { ...pkg, checksum: skillChecksum(pkg) };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

const filled = (value: unknown) => typeof value === "string" ? value !== "" : value !== undefined && value !== null;

/** Never throws: anything that is not an object is checked as an object without fields. */
export function validateSkillPackage(value: unknown): SkillPackageValidation {
  const pkg = isObject(value) ? value : {};
  const errors: string[] = [];
  if (!isObject(value)) errors.push("package must be an object");
  if (pkg.manifestVersion !== "1.0") errors.push("unsupported manifestVersion");
  if (!["packageId", "name", "version", "description"].every((k) => filled(pkg[k]))) errors.push("missing required package metadata");
  if (!Array.isArray(pkg.skills)) errors.push("skills must be an array");
  if (!Array.isArray(pkg.requestedPermissions)) errors.push("requestedPermissions must be an array");
  const { checksum: given, signature: _signature, ...rest } = pkg;
  let checksum: string;
  try {
    checksum = skillChecksum(rest);
  } catch {
    checksum = "";
  }
  if (given !== checksum || checksum === "") errors.push("checksum mismatch");
  const requested = Array.isArray(pkg.requestedPermissions) ? pkg.requestedPermissions : [];
  return {
    ok: errors.length === 0,
    errors,
    dangerousPermissions: requested.filter((p): p is string => typeof p === "string" && DANGEROUS_PERMISSIONS.has(p)),
    checksum,
    signatureVerified: false,
  };
}

const COPIED_FIELDS = [
  "name",
  "description",
  "kind",
  "target",
  "learning",
  "triggerPhrases",
  "categories",
  "whenToUse",
  "whenNotToUse",
  "requiredConnections",
  "requiredMcpServers",
  "allowedTools",
  "riskLevel",
  "steps",
  "verificationChecklist",
  "fallbackStrategy",
  "examplePrompts",
] as const;

/** Creates the package's skills in order, each disabled; a failure stops the import, earlier skills stay. */
export async function importSkillPackage(input: { userId: string; workspaceId: string; pkg: unknown }): Promise<BuilderSkill[]> {
  const validation = validateSkillPackage(input.pkg);
  if (!validation.ok) throw new Error(`invalid_skill_package:${validation.errors.join(",")}`);
  const created: BuilderSkill[] = [];
  for (const raw of (input.pkg as SkillPackage).skills) {
    const source: Record<string, unknown> = isObject(raw) ? raw : {};
    const copy: Record<string, unknown> = {};
    for (const key of COPIED_FIELDS) if (source[key] !== undefined && source[key] !== null) copy[key] = source[key];
    created.push(
      await createBuilderSkill({
        ...copy,
        name: typeof source.name === "string" ? source.name : "",
        description: typeof source.description === "string" ? source.description : "",
        userId: input.userId,
        workspaceId: input.workspaceId,
        source: "imported",
        enabled: false,
      }),
    );
  }
  return created;
}
