/** Hands the operator loop its project-context seam. */
import { setOperatorServices } from "../agent/loop/services";
import { compileProjectContext, formatProjectContextBlock, formatRetrievedSourcesBlock, retrieveProjectSources, type CompiledProjectContext, type RetrievedChunk } from "./retrieval";

export function installProjectContextServices(): void {
  setOperatorServices({
    projectContext: {
      compileProjectContext: (projectId) => compileProjectContext(projectId),
      retrieveProjectSources: (input) => retrieveProjectSources(input),
      formatProjectContextBlock: (context) => formatProjectContextBlock(context as CompiledProjectContext | null),
      formatRetrievedSourcesBlock: (chunks) => formatRetrievedSourcesBlock(chunks as RetrievedChunk[]),
    },
  });
}
