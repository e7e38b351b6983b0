// Every text the service shows a teacher: short Chinese sentences, used as `error` and `msg`.
#pragma once

namespace vs::txt {

// parse_push returns this when read_json returns false.
inline constexpr const char *kBadJson = "请求格式不对（不是有效的 JSON）";
// parse_push's answer for a value the body has no place for, and for a malformed rev,
// settingsDirty, device, snapshot or pushId.
inline constexpr const char *kBadBody = "请求内容不完整或格式不对";
// Also set when a push names more than limits::kDaysPerPush days.
inline constexpr const char *kTooLarge = "数据太大，服务器收不下";
inline constexpr const char *kNotFound = "没有这个接口";
inline constexpr const char *kBadMethod = "不支持这种请求方式";
inline constexpr const char *kNeedLogin = "请先登录";
inline constexpr const char *kSessionGone = "登录已过期，请重新登录";
inline constexpr const char *kNotAdmin = "只有管理员能这样做";
// check_username gives this for a length outside 2 to 32 bytes or for any other character.
inline constexpr const char *kBadName = "账号只能用字母、数字和 _ . - @，2 到 32 位";
// check_password counts UTF-16 units here, so two four-byte characters already make four.
inline constexpr const char *kBadPassword = "密码至少 4 位";
// Given for more than 1024 bytes.
inline constexpr const char *kLongPassword = "密码太长了";
// The 32 counts UTF-16 units after trimming, as check_display_name checks it.
inline constexpr const char *kBadDisplayName = "昵称最多 32 个字，不能有控制字符";
inline constexpr const char *kEmptyDisplayName = "昵称不能为空";
inline constexpr const char *kBadAvatar = "头像格式不对";
inline constexpr const char *kBadTheme = "配色格式不对";
inline constexpr const char *kNothingToChange = "没有要修改的内容";
inline constexpr const char *kNameTaken = "这个账号名已经有人用了";
inline constexpr const char *kRegistered = "提交成功，等管理员审核通过";
inline constexpr const char *kWrongLogin = "账号或密码不对";
inline constexpr const char *kPending = "账号还在等管理员审核，通过后就能登录";
inline constexpr const char *kRejected = "账号申请没有通过，请联系管理员";
inline constexpr const char *kTooManyTries = "尝试次数太多，请 15 分钟后再试";
inline constexpr const char *kWrongOldPassword = "原密码不对";
inline constexpr const char *kPasswordChanged = "密码已修改，请重新登录";
// Also given for a repeated days key, a repeated day key, or a days value that is not an object.
inline constexpr const char *kBadDays = "days 应该是按日期存放排期的对象";
inline constexpr const char *kBadDayKey = "日期格式不对（应为 YYYY-MM-DD）";
inline constexpr const char *kBadDayList = "每一天的排期应该是列表";
inline constexpr const char *kBadItem = "排期条目格式不对";
inline constexpr const char *kDuplicateId = "同一天里有重复的条目";
inline constexpr const char *kTooManyItems = "一天的排期太多了";
inline constexpr const char *kTextTooLong = "这一条里有段文字太长了，删短一些再同步";
inline constexpr const char *kTooManyTopics = "这一条的题目格子太多了";
inline constexpr const char *kSettingsTooLarge = "设置太大了，服务器收不下";
inline constexpr const char *kBadDayQuery = "要哪一天？日期格式应为 YYYY-MM-DD";
// Given for any base entry that is not an object of day keys, each mapping to null or to an object
// of strings.
inline constexpr const char *kBadBase = "base 格式不对";
inline constexpr const char *kBadSettings = "settings 应该是对象";
inline constexpr const char *kNoSuchUser = "没有这个用户";
inline constexpr const char *kBadAction = "不认识的操作";
inline constexpr const char *kBadRole = "角色只能是 user 或 admin";
inline constexpr const char *kNotSelf = "不能对自己这样做";
inline constexpr const char *kLastAdmin = "至少要留一个管理员";
inline constexpr const char *kApproved = "已通过";
inline constexpr const char *kRejectedDone = "已驳回";
inline constexpr const char *kResetDone = "密码已重置";
inline constexpr const char *kDeleted = "已删除";
inline constexpr const char *kCreated = "账号建好了";
inline constexpr const char *kServerError = "服务器出错了，请稍后再试";
inline constexpr const char *kTimeout = "请求超时";

} // namespace vs::txt
