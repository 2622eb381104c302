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

/* SCTLR_EL1 as the EL2 set-up leaves it: only the bits that are
   reserved-one in Armv8.0; MMU, caches and alignment checks off,
   little-endian. */
#define SCTLR_EL1_RES1 (SCTLR_EOS | SCTLR_TSCXT | SCTLR_EIS | SCTLR_SPAN | SCTLR_NTLSMD | SCTLR_LSMAOE)

/* CurrentEL */
#define CURRENTEL_EL2 (2 << 2)

/* HCR_EL2 */
#define HCR_RW (1 << 31) /* EL1 runs in AArch64 */

/* CNTHCTL_EL2 */
#define CNTHCTL_EL1PCTEN (1 << 0) /* physical counter at EL1 and EL0 */
#define CNTHCTL_EL1PCEN (1 << 1)  /* physical timer at EL1 and EL0 */

/* CPTR_EL2 */
#define CPTR_EL2_RES1 0x32ff /* bits 0-7, 9, 12 and 13 */
#define CPTR_TZ (1 << 8)     /* SVE trapped to EL2 */

/* PMCR_EL0 (its N is MDCR_EL2's HPMN, bits 4:0) */
#define PMCR_N_SHIFT 11 /* number of event counters */
#define PMCR_N_WIDTH 5

/* ID registers */
#define ID_AA64PFR0_GIC_SHIFT 24   /* 1: interrupt-controller system registers */
#define ID_AA64DFR0_PMUVER_SHIFT 8 /* 0: no PMU, 0xf: not the architected PMU */
#define ID_PMUVER_IMP_DEF 0xf

/* ICC_SRE_EL2 and ICH_HCR_EL2 (by encoding: the assembler's base set lacks
   their names) */
#define ICC_SRE_EL2 S3_4_C12_C9_5
#define ICH_HCR_EL2 S3_4_C12_C11_0
#define ICC_SRE_SRE (1 << 0)    /* system-register interface at EL2 */
#define ICC_SRE_ENABLE (1 << 3) /* EL1 may use its own */

/* SPSR_EL2 */
#define PSR_MODE_EL1H 0x5 /* EL1 with SP_EL1 */
#define PSR_F (1 << 6)
#define PSR_I (1 << 7)
#define PSR_A (1 << 8)
#define PSR_D (1 << 9)

/* ESR_EL2 */
#define ESR_EC_SHIFT 26
#define ESR_EC_WIDTH 6
#define ESR_EC_HVC64 0x16 /* HVC from AArch64 */
#define ESR_ISS_MASK 0x1ffffff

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
