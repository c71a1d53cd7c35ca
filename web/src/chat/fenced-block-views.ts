import type { ComponentType } from "react";

/** Views for fenced card and visualisation blocks, given by the page that hosts the message. */
export interface FencedBlockViews {
  email_card?: ComponentType<{ raw: string; userId?: string }>;
  calendar_event_card?: ComponentType<{ raw: string; userId?: string }>;
  x_post_card?: ComponentType<{ raw: string }>;
  x_user_card?: ComponentType<{ raw: string }>;
  x_scheduled_post_card?: ComponentType<{ raw: string }>;
  visualization?: ComponentType<{ html: string; title?: string; height?: number }>;
}
