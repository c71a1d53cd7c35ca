import type { FencedBlockViews } from "../fenced-block-views";
import { CalendarEventCard, EmailCard } from "./GoogleCards";
import { VisualizationBlock } from "./VisualizationBlock";
import { XPostCard, XScheduledPostCard, XUserCard } from "./XCards";

export { CalendarEventCard, EmailCard } from "./GoogleCards";
export { SheetQueryResultCard } from "./SheetQueryResultCard";
export { VisualizationBlock } from "./VisualizationBlock";
export { XPostCard, XScheduledPostCard, XUserCard } from "./XCards";
export * from "./format";

export const MESSAGE_CARD_VIEWS: FencedBlockViews = {
  email_card: EmailCard,
  calendar_event_card: CalendarEventCard,
  x_post_card: XPostCard,
  x_user_card: XUserCard,
  x_scheduled_post_card: XScheduledPostCard,
  visualization: VisualizationBlock,
};
