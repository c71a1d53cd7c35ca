/** The X write tools: posts, replies, threads, deletion, and the operations this integration cannot do. */
import type { ConnectionTool, ToolResult, ToolSecrets } from "../frame";
import { createdPostId, readXCredentials, resolveXWriteToken, textArg, textList, xApiRequest, xErrorResult, xReadToken } from "./api";
import { recordXReferences } from "./references";

type Args = Record<string, unknown>;
const MAX_THREAD_POSTS = 25;

export async function createXPost(args: Args, secrets: ToolSecrets, replyToId?: string): Promise<ToolResult> {
  const text = textArg(args, "text", "content");
  if (!text) return xErrorResult("validation_error", "text is required.");
  const credentials = readXCredentials(secrets);
  const write = resolveXWriteToken(args, credentials);
  if (!write.ok) return write.result;

  const body: Record<string, unknown> = { text };
  const replyTo = replyToId || textArg(args, "reply_to_post_id", "replyToPostId", "inReplyToTweetId");
  if (replyTo) body.reply = { in_reply_to_tweet_id: replyTo };
  const quote = textArg(args, "quote_post_id", "quotePostId");
  if (quote) body.quote_tweet_id = quote;
  const media = textList(args.media_ids !== undefined ? args.media_ids : args.mediaIds);
  if (media && media.length > 0) body.media = { media_ids: media };

  const created = await xApiRequest("/2/tweets", write.token, { method: "POST", body: JSON.stringify(body) });
  if (!created.success) return created;
  const id = createdPostId(created.output);
  if (!id) return created;

  const readBack = await xApiRequest(
    `/2/tweets/${encodeURIComponent(id)}?tweet.fields=created_at,author_id,public_metrics,conversation_id`,
    xReadToken(credentials),
  );
  const userId = secrets.VARNOK_USER_ID || undefined;
  recordXReferences(readBack.success ? readBack.output : created.output, "post", userId);
  const line = readBack.success ? "Read-back: verified" : `Read-back: ${readBack.error || "failed"}`;
  return {
    ...created,
    output: `${created.output}\n\n${line}`,
    details: { ...created.details, postId: id, readBack: readBack.success, readBackDetails: readBack.details },
  };
}

async function replyToPost(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const target = textArg(args, "inReplyToTweetId", "replyToId", "postId", "reply_to_post_id");
  if (!target) return xErrorResult("validation_error", "reply post id is required.");
  return createXPost(args, secrets, target);
}

async function createThread(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const texts = textList(args.posts) ?? [];
  if (texts.length === 0) return xErrorResult("validation_error", "posts is required.");
  const ids: string[] = [];
  let previous = "";
  // Only the posts made here are reply targets, so the first one starts a new conversation.
  const base: Args = { ...args };
  delete base.replyToPostId;
  delete base.inReplyToTweetId;
  for (const text of texts.slice(0, MAX_THREAD_POSTS)) {
    const result = await createXPost({ ...base, text, reply_to_post_id: previous, replyToId: previous }, secrets, previous);
    if (!result.success) return result;
    const id = createdPostId(result.output);
    if (id) {
      ids.push(id);
      previous = id;
    }
  }
  return { success: true, output: `Created X thread with ${ids.length} posts: ${ids.join(", ")}`, details: { postIds: ids } };
}

async function deletePost(args: Args, secrets: ToolSecrets): Promise<ToolResult> {
  const id = textArg(args, "id", "postId", "post_id");
  if (!id) return xErrorResult("validation_error", "post id is required.");
  const write = resolveXWriteToken(args, readXCredentials(secrets));
  if (!write.ok) return write.result;
  const result = await xApiRequest(`/2/tweets/${encodeURIComponent(id)}`, write.token, { method: "DELETE" });
  return result.success ? { ...result, output: `Deleted X post ${id}.` } : result;
}

export const X_UNAVAILABLE_OPERATIONS = ["like_post", "follow_user", "unfollow_user", "create_quote_post_action"] as const;

export function unavailableXOperationResult(operation: string): ToolResult {
  return {
    success: false,
    output: "",
    error: `unavailable_operation: ${operation} is not available in the Varnok X integration. X exposes this only through Enterprise-level access; use "Open on X" so the user can do it manually.`,
    details: { provider: "x", operation, openOnXOnly: true },
  };
}

const tool = (name: string, description: string, risk: ConnectionTool["risk"], run: ConnectionTool["run"]): ConnectionTool => ({ name, description, risk, run });
const unavailable = (operation: string, description: string) => tool(`x.${operation}`, description, "external_send", async () => unavailableXOperationResult(operation));

export const X_WRITE_TOOLS: ConnectionTool[] = [
  tool("x.create_post", "Create a post on X. Requires approval and a connected user account.", "external_send", (args, secrets) => createXPost(args, secrets)),
  tool("x.reply_to_post", "Reply to an X post. Requires approval and a connected user account.", "external_send", replyToPost),
  tool("x.create_thread", "Create a thread by posting each item as a reply to the previous post.", "external_send", createThread),
  tool("x.delete_post", "Delete one of the connected account posts. Requires strong approval.", "destructive", deletePost),
];

export const X_MEDIA_AND_UNAVAILABLE_TOOLS: ConnectionTool[] = [
  tool(
    "x.upload_media",
    "Prepare media for X posting. The desktop build needs an already-uploaded X media id until the host's multipart, chunked uploader is wired.",
    "external_write",
    async (args) => {
      const path = textArg(args, "local_path_or_drive_ref", "path", "driveRef");
      if (!path) return xErrorResult("validation_error", "local_path_or_drive_ref is required.");
      return xErrorResult(
        "provider_error",
        "Media upload needs the dedicated X chunked media uploader. Attach an existing X media_id for now; the host's multipart uploader must be wired before this path is enabled.",
        { path },
      );
    },
  ),
  unavailable("like_post", "Liking posts is unavailable: the X API does not expose it to this integration."),
  unavailable("follow_user", "Following users is unavailable: the X API does not expose it to this integration."),
  unavailable("unfollow_user", "Unfollowing users is unavailable: the X API does not expose it to this integration."),
  unavailable("create_quote_post_action", "Unavailable standalone quote action; use x.create_post with quote_post_id only where X write scopes allow it."),
  tool("x.unavailable_operations", "List X operations intentionally disabled because they require Enterprise-level access.", "read_only", async () => {
    const unavailableList = [...X_UNAVAILABLE_OPERATIONS];
    return { success: true, output: JSON.stringify({ unavailable: unavailableList }), details: { unavailable: unavailableList } };
  }),
];
