/*
 * Bits of the system registers the head sets up for its identity map and
 * hand-off (EL1 stage 1, 4 KiB granule), and of the block descriptors of its
 * map. Plain defines for assembly (some exceed 32 bits).
 */
#ifndef QB_HEAD_SYSREG_H
#define QB_HEAD_SYSREG_H

/* SCTLR_EL1 and SCTLR_EL2 */
#define SCTLR_M (1 << 0)       /* stage-1 translation */
#define SCTLR_C (1 << 2)       /* data cache */
#define SCTLR_SA (1 << 3)      /* stack alignment check */
#define SCTLR_SA0 (1 << 4)     /* stack alignment check at EL0 */
#define SCTLR_SED (1 << 8)     /* SETEND disabled */
#define SCTLR_EOS (1 << 11)    /* exception exit is synchronising */
#define SCTLR_I (1 << 12)      /* instruction cache */
#define SCTLR_DZE (1 << 14)    /* DC ZVA at EL0 */
#define SCTLR_UCT (1 << 15)    /* CTR_EL0 at EL0 */
#define SCTLR_NTWI (1 << 16)   /* WFI at EL0 not trapped */
#define SCTLR_NTWE (1 << 18)   /* WFE at EL0 not trapped */
#define SCTLR_TSCXT (1 << 20)  /* SCXTNUM_EL0 trapped */
#define SCTLR_EIS (1 << 22)    /* exception entry is synchronising */
#define SCTLR_SPAN (1 << 23)   /* PSTATE.PAN left alone on exception */
#define SCTLR_E0E (1 << 24)    /* data endianness at EL0 */
#define SCTLR_EE (1 << 25)     /* data endianness at EL1 */
#define SCTLR_UCI (1 << 26)    /* cache maintenance at EL0 */
#define SCTLR_NTLSMD (1 << 28) /* load/store multiple to device not trapped */
#define SCTLR_LSMAOE (1 << 29) /* load/store multiple ordering */

/* CPACR_EL1 */
#define CPACR_FPEN_NONE (3 << 20) /* FP/SIMD not trapped at EL0 and EL1 */

/* TCR_EL1 */
#define TCR_T0SZ(n) ((n) << 0)
#define TCR_IRGN0_WBWA (1 << 8)
#define TCR_ORGN0_WBWA (1 << 10)
#define TCR_SH0_INNER (3 << 12)
#define TCR_TG0_4K (0 << 14)
#define TCR_T1SZ(n) ((n) << 16)
#define TCR_EPD1 (1 << 23) /* no walks through TTBR1 */
#define TCR_IRGN1_WBWA (1 << 24)
#define TCR_ORGN1_WBWA (1 << 26)
#define TCR_SH1_INNER (3 << 28)
#define TCR_TG1_4K (2 << 30)
#define TCR_IPS_SHIFT 32
#define TCR_AS (1 << 36)   /* 16-bit ASIDs */
#define TCR_TBI0 (1 << 37) /* top byte ignored below TTBR0 */

/* MAIR_EL1 attributes and their indices */
#define MAIR_NORMAL_WB 0xff /* inner and outer write-back, allocating */
#define MAIR_DEVICE_NGNRNE 0x00
#define MAIR_NORMAL_NC 0x44
#define MAIR_NORMAL_WT 0xbb
#define MAIR_DEVICE_NGNRE 0x04
#define MAIR_DEVICE_GRE 0x0c
#define MAIR_ATTR(attr, idx) ((attr) << ((idx)*8))
#define MAIR_IDX_NORMAL 0
#define MAIR_IDX_DEVICE 5

/* Level-2 block descriptors */
#define PTE_BLOCK 1
#define PTE_TABLE 3
#define PTE_ATTRINDX(idx) ((idx) << 2)
#define PTE_SH_INNER (3 << 8)
#define PTE_AF (1 << 10) /* access flag: no fault on first use */

#endif
