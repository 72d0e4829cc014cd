// Host structures and macros of the directory protocol library "qdir_cs".
//
// The structures are the host form the codec converts (codec/qdr_net.h):
// members packed without padding, in the 32-bit layout the metadata describes
// (every offset below is the one the metadata gives). Integers are in host
// (little-endian) order; the codec makes them big-endian on the wire.
// Member names are the metadata's entry names, so code, metadata and the text
// form of a message read alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/qdr_net.h"

// ---- Macros (library version 5) -------------------------------------------
constexpr int QDIR_CS_VERSION = 5;  // library version

constexpr int MAX_CON_URL_LEN = 512;

// QDir_ERRCODE: 0-1000 common, 1000-2000 client-side, above 2000 server-side.
constexpr int QDir_SUCCESS = 0;
constexpr int QDir_FRAMEHEAD_UNPACK_FAIL = 1;
constexpr int QDir_FRAMEHEAD_PACK_FAIL = 2;
constexpr int QDir_QBUS_SEND_FAIL = 3;
constexpr int QDir_MSG_INVALID = 4;
constexpr int QDir_UNKNOWN_SERVICEID = 5;
constexpr int QDir_CS_UNPACK_FAIL = 1000;
constexpr int QDir_CS_PACK_FAIL = 1001;
constexpr int QDir_NODE_PACK_FAIL = 1002;
constexpr int QDir_SS_UNPACK_FAIL = 2000;
constexpr int QDir_SS_INVALID_REPORTID = 2001;
constexpr int QDir_SS_INVALID_REPORTDATA = 2002;

constexpr int MAX_URL_LENGTH = 512;
constexpr int MAX_NAME_LEN = 64;
constexpr int MAX_STRING_VERSION_LEN = 64;
constexpr int MAX_STA_APPATTR_LEN = 256;
constexpr int MAX_APPATTR_LEN = 1024;

// QDirChildType
constexpr int ChildType_Category = 0;
constexpr int ChildType_Leaf = 1;

// QDirFlagBitMap
constexpr int Flag_Unavailable = 128;

// GameSvr_Status
constexpr int UNAVAILABLE = 0;
constexpr int FINE = 1;
constexpr int HEAVY = 2;
constexpr int CROWDED = 3;

constexpr int QPDU_MAGIC_DIR = 10;
constexpr int MAX_NODE_BUF_LEN = 64000;

// QPDU_CMD
constexpr int QPDU_CMD_NONE = 0;
constexpr int QPDU_CMD_Dir = 100;

// QDir_MSG_ID
constexpr int QDir_MSG_GetDirTree_Req = 6001;
constexpr int QDir_MSG_GetDirTree_Rsp = 6002;
constexpr int QDir_MSG_Reserve = 9999;

// ISP_CODE
constexpr int ISP_NONE = 0;
constexpr int ISP_CTC = 1;
constexpr int ISP_CNC = 2;

// PROVINCE_CODE
constexpr int PROVINCE_NONE = 0;
constexpr int PROVINCE_HEILONGJIANG = 1;
constexpr int PROVINCE_JILIN = 2;
constexpr int PROVINCE_LIAONING = 3;
constexpr int PROVINCE_BEIJING = 4;
constexpr int PROVINCE_TIANJING = 5;
constexpr int PROVINCE_HEBEI = 6;
constexpr int PROVINCE_SHANDONG = 7;
constexpr int PROVINCE_SHANXI = 8;
constexpr int PROVINCE_HAINAN = 9;
constexpr int PROVINCE_SHANGXI = 10;
constexpr int PROVINCE_NEIMENGGU = 11;
constexpr int PROVINCE_NINGXIA = 12;
constexpr int PROVINCE_GANSU = 13;
constexpr int PROVINCE_QINGHAI = 14;
constexpr int PROVINCE_XINJIANG = 15;
constexpr int PROVINCE_XIZANG = 16;
constexpr int PROVINCE_SICHUAN = 17;
constexpr int PROVINCE_CHONGQING = 18;
constexpr int PROVINCE_HUBEI = 19;
constexpr int PROVINCE_HENAN = 20;
constexpr int PROVINCE_TAIWAN = 21;
constexpr int PROVINCE_ANHUI = 22;
constexpr int PROVINCE_JIANGSU = 23;
constexpr int PROVINCE_SHANGHAI = 24;
constexpr int PROVINCE_ZHEJIANG = 25;
constexpr int PROVINCE_HUNAN = 26;
constexpr int PROVINCE_JIANGXI = 27;
constexpr int PROVINCE_FUJIAN = 28;
constexpr int PROVINCE_GUIZHOU = 29;
constexpr int PROVINCE_YUNAN = 30;
constexpr int PROVINCE_GUANGDONG = 31;
constexpr int PROVINCE_GUANGXI = 32;

// ---- Host structures ------------------------------------------------------
// Types: tinyint int8_t, tinyuint uint8_t, char char, ushort uint16_t,
// int int32_t, uint uint32_t, ip uint32_t (host number: 1.2.3.4 is
// 0x01020304), string[n] char[n] holding a NUL-terminated text.
#pragma pack(push, 1)

// Application-defined static data.
struct AppStaticAttr {
    char Buf[MAX_STA_APPATTR_LEN];
};

// Application-defined dynamic data; Buf holds BufLen bytes.
struct AppDynamicAttr {
    uint16_t BufLen;
    int8_t Buf[MAX_APPATTR_LEN];
};

struct CategoryStaticInfo {
    char Name[MAX_NAME_LEN];
    int32_t CltAttr;
    int32_t CltAttr1;
    AppStaticAttr AppAttr;
};

// Reserved by the server; not yet used.
struct CategoryDynamicInfo {
    char Status;  // GameSvr_Status
    AppDynamicAttr AppAttr;
};

struct CategoryEntry {
    uint32_t CategoryID;  // unique across categories and leaves
    uint32_t ParentID;    // the root category's ID is 0.0.0.0
    uint32_t Flag;        // QDirFlagBitMap
    CategoryStaticInfo StaticInfo;
    CategoryDynamicInfo DynamicInfo;
};

struct LeafStaticInfo {
    char Name[MAX_NAME_LEN];
    uint32_t BitmapMask;              // activation check bits, 0: no check
    char VirConnUrl[MAX_URL_LENGTH];  // from version 4
    char CurVersion[MAX_STRING_VERSION_LEN];
    int32_t CltAttr;
    int32_t CltAttr1;
    AppStaticAttr AppAttr;
};

struct LeafDynamicInfo {
    char Status;                      // GameSvr_Status
    char ConnectUrl[MAX_URL_LENGTH];  // several URLs separated by commas
    AppDynamicAttr AppAttr;
};

struct LeafEntry {
    uint32_t LeafID;
    uint32_t ParentID;
    uint32_t Flag;  // QDirFlagBitMap
    LeafStaticInfo StaticInfo;
    LeafDynamicInfo DynamicInfo;
};

// Chosen by TreeNodeEntry::NodeType (QDirChildType).
union TreeNodeData {
    CategoryEntry Category;  // ChildType_Category
    LeafEntry Leaf;          // ChildType_Leaf
};

// One tree node.
struct TreeNodeEntry {
    uint16_t NodeType;  // QDirChildType
    TreeNodeData NodeData;
};

// Frame header.
struct QPDUBase {
    uint8_t Magic;    // QPDU_MAGIC_DIR
    uint8_t Version;  // version the message was encoded with
    uint8_t Cmd;      // QPDU_CMD
    uint8_t HeadLen;
    int32_t BodyLen;
    int32_t ServiceId;  // from version 5
};

struct DirMsgHead {
    uint32_t MsgID;        // QDir_MSG_ID; selects the body
    int32_t Seq;           // a response carries its request's
    int32_t ErrorCode;     // QDir_ERRCODE; the body is empty on error
    uint8_t IspCode;       // ISP_CODE, from version 2
    uint8_t ProvinceCode;  // PROVINCE_CODE, from version 2
};

// Chosen by QPDUBase::Cmd.
union QPDUExt {
    DirMsgHead DirHead;  // QPDU_CMD_Dir
};

struct CldMsgHead {
    QPDUBase Base;
    QPDUExt Ext;
};

// All node data of the tree (from version 3).
struct GetDirTreeRsp {
    uint16_t NodeCount;                 // total number of nodes of the tree
    int8_t PackFlag;                    // bit 0: first packet, bit 7: last packet
    uint16_t PackNodes;                 // nodes carried in this packet
    uint16_t DataLen;                   // bytes used in NodeData
    int8_t NodeData[MAX_NODE_BUF_LEN];  // encoded TreeNodeEntry records
};

// Chosen by DirMsgHead::MsgID.
union CldMsgBody {
    struct GetDirTreeRsp GetDirTreeRsp;  // QDir_MSG_GetDirTree_Rsp
    TreeNodeEntry Reserve;               // QDir_MSG_Reserve
};

// A message between directory server and client.
struct CldMsg {
    CldMsgHead Head;
    CldMsgBody Body;
};

// Basic information reported by a leaf (not exchanged by the client).
struct GSBASE {
    int32_t MaxOnline;
    int32_t CurrentOnline;
    char ConnectUrl[MAX_CON_URL_LEN];
};

#pragma pack(pop)

static_assert(sizeof(AppStaticAttr) == 256);
static_assert(sizeof(AppDynamicAttr) == 1026);
static_assert(offsetof(AppDynamicAttr, Buf) == 2);
static_assert(sizeof(CategoryStaticInfo) == 328);
static_assert(offsetof(CategoryStaticInfo, CltAttr) == 64);
static_assert(offsetof(CategoryStaticInfo, CltAttr1) == 68);
static_assert(offsetof(CategoryStaticInfo, AppAttr) == 72);
static_assert(sizeof(CategoryDynamicInfo) == 1027);
static_assert(offsetof(CategoryDynamicInfo, AppAttr) == 1);
static_assert(sizeof(CategoryEntry) == 1367);
static_assert(offsetof(CategoryEntry, ParentID) == 4);
static_assert(offsetof(CategoryEntry, Flag) == 8);
static_assert(offsetof(CategoryEntry, StaticInfo) == 12);
static_assert(offsetof(CategoryEntry, DynamicInfo) == 340);
static_assert(sizeof(LeafStaticInfo) == 908);
static_assert(offsetof(LeafStaticInfo, BitmapMask) == 64);
static_assert(offsetof(LeafStaticInfo, VirConnUrl) == 68);
static_assert(offsetof(LeafStaticInfo, CurVersion) == 580);
static_assert(offsetof(LeafStaticInfo, CltAttr) == 644);
static_assert(offsetof(LeafStaticInfo, CltAttr1) == 648);
static_assert(offsetof(LeafStaticInfo, AppAttr) == 652);
static_assert(sizeof(LeafDynamicInfo) == 1539);
static_assert(offsetof(LeafDynamicInfo, ConnectUrl) == 1);
static_assert(offsetof(LeafDynamicInfo, AppAttr) == 513);
static_assert(sizeof(LeafEntry) == 2459);
static_assert(offsetof(LeafEntry, ParentID) == 4);
static_assert(offsetof(LeafEntry, Flag) == 8);
static_assert(offsetof(LeafEntry, StaticInfo) == 12);
static_assert(offsetof(LeafEntry, DynamicInfo) == 920);
static_assert(sizeof(TreeNodeData) == 2459);
static_assert(sizeof(TreeNodeEntry) == 2461);
static_assert(offsetof(TreeNodeEntry, NodeData) == 2);
static_assert(sizeof(QPDUBase) == 12);
static_assert(offsetof(QPDUBase, HeadLen) == 3);
static_assert(offsetof(QPDUBase, BodyLen) == 4);
static_assert(offsetof(QPDUBase, ServiceId) == 8);
static_assert(sizeof(DirMsgHead) == 14);
static_assert(offsetof(DirMsgHead, Seq) == 4);
static_assert(offsetof(DirMsgHead, ErrorCode) == 8);
static_assert(offsetof(DirMsgHead, IspCode) == 12);
static_assert(offsetof(DirMsgHead, ProvinceCode) == 13);
static_assert(sizeof(QPDUExt) == 14);
static_assert(sizeof(CldMsgHead) == 26);
static_assert(offsetof(CldMsgHead, Ext) == 12);
static_assert(sizeof(GetDirTreeRsp) == 64007);
static_assert(offsetof(GetDirTreeRsp, PackFlag) == 2);
static_assert(offsetof(GetDirTreeRsp, PackNodes) == 3);
static_assert(offsetof(GetDirTreeRsp, DataLen) == 5);
static_assert(offsetof(GetDirTreeRsp, NodeData) == 7);
static_assert(sizeof(CldMsgBody) == 64007);
static_assert(sizeof(CldMsg) == 64033);
static_assert(offsetof(CldMsg, Body) == 26);
static_assert(sizeof(GSBASE) == 520);
static_assert(offsetof(GSBASE, ConnectUrl) == 8);

// Host size of the 26-byte message header on the wire and in host form.
constexpr int QDIR_CS_HEAD_LEN = 26;

// The compiled metadata library "qdir_cs" (read-only; built once on first
// use, safe to call from any thread). Look metas up with
// qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "CldMsg").
LPQDRMETALIB qdr_metalib_qdir_cs();

// Compiles the tables again and reports why they do not compile (for tests).
int qdr_check_metalib_qdir_cs(char* err, size_t errSize);
